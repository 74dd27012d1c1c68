/* The toolkit's native part as a module, carried inside the launcher: the built module's bytes
   between two symbols that native_module.cc reads. VELA_UI_NATIVE_MODULE is the module's
   quoted path. */
/* A section of its own, placed after the program's read-only data: a reader looking for the
   version block in the file comes to it before this large run of bytes. */
  .section .vela_blob,"a"
  .balign 16
  .global vela_ui_native_module
  .type vela_ui_native_module, @object
vela_ui_native_module:
  .incbin VELA_UI_NATIVE_MODULE
  .size vela_ui_native_module, . - vela_ui_native_module
  .global vela_ui_native_module_end
  .type vela_ui_native_module_end, @object
vela_ui_native_module_end:
  .size vela_ui_native_module_end, 0

/* Data only: without this note the linker would ask for an executable stack. */
  .section .note.GNU-stack,"",@progbits
