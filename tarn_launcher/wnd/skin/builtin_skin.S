/* The built-in skin, resource "ZIPRES" 129: the generated ZIP's bytes between two symbols that
   kd_common/os/resource_linux.cc reads. VELA_BUILTIN_SKIN_ZIP is the archive's quoted path. */
/* A section of its own, placed after the program's read-only data: a reader looking for the
   version block in the file comes to it before this large run of bytes. */
  .section .vela_blob,"a"
  .balign 16
  .global vela_resource_ZIPRES_129
  .type vela_resource_ZIPRES_129, @object
vela_resource_ZIPRES_129:
  .incbin VELA_BUILTIN_SKIN_ZIP
  .size vela_resource_ZIPRES_129, . - vela_resource_ZIPRES_129
  .global vela_resource_ZIPRES_129_end
  .type vela_resource_ZIPRES_129_end, @object
vela_resource_ZIPRES_129_end:
  .size vela_resource_ZIPRES_129_end, 0

/* Data only: without this note the linker would ask for an executable stack. */
  .section .note.GNU-stack,"",@progbits
