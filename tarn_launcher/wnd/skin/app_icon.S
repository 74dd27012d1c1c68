/* The launcher's icon, icon group 107 of the Windows build, as the .ico file the group is made
   from: its bytes between two symbols that kd_common/os/resource_linux.cc reads.
   VELA_APP_ICON is the file's quoted path. */
  .section .vela_blob,"a"
  .balign 16
  .global vela_resource_ICON_107
  .type vela_resource_ICON_107, @object
vela_resource_ICON_107:
  .incbin VELA_APP_ICON
  .size vela_resource_ICON_107, . - vela_resource_ICON_107
  .global vela_resource_ICON_107_end
  .type vela_resource_ICON_107_end, @object
vela_resource_ICON_107_end:
  .size vela_resource_ICON_107_end, 0

/* Data only: without this note the linker would ask for an executable stack. */
  .section .note.GNU-stack,"",@progbits
