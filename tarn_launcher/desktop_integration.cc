/*
 * Sets up the launcher's icon and URL scheme handler through the kd_common::os helpers; neither
 * function returns a result, so a failure shows only as a warning in the log.
 */
#include "tarn_launcher/desktop_integration.h"

#include "kd_common/os/app_icon.h"
#include "kd_common/os/desktop_database.h"
#include "kd_common/os/desktop_entry.h"
#include "kd_common/other/other.h"

void InstallAppIcon() {
  const kd_common::os::IconInstall installed = kd_common::os::install_app_icon();
  if (installed.failed > 0)
    KD_LOG(kd_common::LOG_LEVEL_WARN, "icon sizes not installed[%d], written[%d]", installed.failed,
           installed.written);
}

void RegisterUrlScheme(const char* scheme, const std::string& launcher) {
  namespace os = kd_common::os;
  // With a handler already registered, the menu folder's cache is not refreshed either.
  if (os::scheme_handler_registered(scheme)) return;
  if (!os::register_scheme_handler(scheme, launcher)) {
    KD_LOG(kd_common::LOG_LEVEL_WARN, "url scheme not registered[%s][%s]", scheme,
           launcher.c_str());
    return;
  }
  // The handler's entry names the scheme: the menu folder's cache lists it for desktops that
  // read the cache rather than mimeapps.list.
  const std::string menu = os::application_menu_dir();
  // Without a menu folder there is no cache to refresh; the registration made above stays.
  if (menu.empty()) return;
  const os::DatabaseRefresh refreshed = os::refresh_desktop_database(menu);
  // A missing refresh tool is tolerated silently; other failures are logged, and none undoes the
  // registration.
  if (refreshed != os::DatabaseRefresh::kDone && refreshed != os::DatabaseRefresh::kToolMissing)
    KD_LOG(kd_common::LOG_LEVEL_WARN, "desktop database not refreshed[%s][%s]",
           os::database_refresh_text(refreshed), menu.c_str());
}
