// Text from a day file made safe for a terminal.
#pragma once

#include <cstddef>
#include <string>

namespace vela_logcat {

// Appends text to *out with every byte that a terminal would act on written as an escape:
// control characters but the tab (C0 and DEL as "\x1b", C1 as "\u0085") and bytes that are not
// valid UTF-8 ("\xff"); valid UTF-8 text, backslashes included, stays as it is.
void append_escaped(const char* text, size_t size, std::string* out);

}  // namespace vela_logcat
