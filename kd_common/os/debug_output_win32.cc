/*
 * Widens ANSI text to UTF-16 and sends it to the debugger.
 */
#include "kd_common/os/debug_output.h"

#include <windows.h>

#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {

void debug_output(const std::string& text) {
  const std::wstring wide = win32::acp_to_utf16(text);
  // Output ends at the first NUL in the text.
  if (!wide.empty()) OutputDebugStringW(wide.c_str());
}

}  // namespace os
}  // namespace kd_common
