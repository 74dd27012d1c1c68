#include "kd_common/os/arguments.h"

namespace kd_common {
namespace os {

// Linux hands a process bytes, not wide text: argv is all there is.
bool wide_command_line_arguments(std::vector<std::wstring>*) { return false; }

}  // namespace os
}  // namespace kd_common
