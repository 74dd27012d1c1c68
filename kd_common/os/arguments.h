// The process's command line as the system keeps it.
#pragma once

#include <string>
#include <vector>

namespace kd_common {
namespace os {

// The arguments split from the system's wide command line (CommandLineToArgvW), element 0
// the program. False where the system keeps no wide command line (the caller converts argv).
bool wide_command_line_arguments(std::vector<std::wstring>* out);

}  // namespace os
}  // namespace kd_common
