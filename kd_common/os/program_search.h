// Finding a program the way a shell does. Linux only: the Windows build has no caller.
#pragma once

#include <string>

namespace kd_common {
namespace os {

// The full path of the program `name` runs as: a name holding "/" is taken as it is, any other is
// looked up in the folders of $PATH (empty parts and relative folders skipped). "" when no
// regular file there may be executed by us.
std::string find_program(const std::string& name);

}  // namespace os
}  // namespace kd_common
