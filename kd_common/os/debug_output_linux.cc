#include "kd_common/os/debug_output.h"

namespace kd_common {
namespace os {

// Linux has no system-wide debug output channel; a debugger sees the log files instead.
void debug_output(const std::string&) {}

}  // namespace os
}  // namespace kd_common
