// Windows shows the icon group of the executable itself: there is no theme to install into.
#include "kd_common/os/app_icon.h"

namespace kd_common {
namespace os {

IconInstall install_app_icon() { return IconInstall{}; }

}  // namespace os
}  // namespace kd_common
