# The Windows build's share of the suite, run under Wine (the toolchain's emulator). Left out
# here: the tests that start the Linux stand-ins (the service, nginx, the publisher, Xvfb) or
# drive the launcher's installation from outside. They run in the Linux build, and the
# launcher's roads among them run once more against the Windows executables
# (scripts/win32/test.sh, VELA_WIN32_BIN_DIR).
set(VELA_LINUX_DRIVEN_TESTS
  # The service stand-in, nginx and a test CA made with the openssl tool.
  curl/ca_bundle_test.cc curl/curl_downloader_test.cc curl/download_bounds_test.cc
  curl/http_request_test.cc kd_common/skin_manager_test.cc launcher_core/update_check_test.cc
  launcher_core/update_worker_test.cc launcher_core/stalled_download_test.cc
  launcher_core/crash_safety_test.cc launcher/run_end_test.cc
  tools/publish_test.cc tools/service_test.cc tools/tool_options_test.cc
  # The launcher's installation started and watched from outside (roads).
  launcher/branding_test.cc launcher/command_line_test.cc
  launcher/desktop_integration_test.cc launcher/handover_test.cc launcher/hostile_list_test.cc
  launcher/install_path_test.cc launcher/log_reading_test.cc launcher/main_wnd_retry_test.cc
  launcher/no_update_test.cc
  launcher/roads_branding_test.cc launcher/roads_failed_check_test.cc
  launcher/planted_links_test.cc launcher/read_only_install_test.cc
  launcher/roads_download_test.cc launcher/roads_failure_test.cc
  launcher/roads_handover_test.cc launcher/roads_hostile_skin_test.cc
  launcher/roads_resumed_start_test.cc launcher/roads_version_answer_test.cc
  launcher/roads_signed_release_test.cc
  launcher/run_gate_test.cc launcher/startup_files_test.cc launcher/unrecorded_install_test.cc
  launcher/window_road_test.cc launcher/window_x11_test.cc
  # cairo: the built-in skin's pictures decoded as the Linux build decodes them.
  tools/skin_gen_test.cc
  # XDG desktop entries: the Linux form of shortcuts and the URL protocol, the icon theme and
  # the menu folder's cache.
  kd_common/desktop_entry_test.cc kd_common/app_icon_test.cc kd_common/desktop_database_test.cc)
foreach(test ${VELA_LINUX_DRIVEN_TESTS})
  list(REMOVE_ITEM TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${test})
endforeach()
# Linux process control in the support library has its Windows form beside it.
list(FILTER TEST_SUPPORT EXCLUDE REGEX "(servers|xvfb_session)\\.cc$")
