// Text for a debugger watching the process, never shown to a user.
#pragma once

#include <string>

namespace kd_common {
namespace os {

// Hands one text (narrow, in the ANSI code page) to an attached debugger, as the system's debug
// output; nothing happens where none listens or the system has no such channel.
void debug_output(const std::string& text);

}  // namespace os
}  // namespace kd_common
