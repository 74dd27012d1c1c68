#include "kd_common/os/drive_root.h"

namespace kd_common {
namespace os {

// One tree hangs from "/": there is no drive whose root an older release could have used, and
// "/" itself holds the whole machine.
std::string drive_root(const std::string&) { return std::string(); }

}  // namespace os
}  // namespace kd_common
