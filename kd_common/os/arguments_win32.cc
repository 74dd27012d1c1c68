/*
 * Has the shell API split the process's command line and copies the arguments out.
 */
#include "kd_common/os/arguments.h"

#include <windows.h>
#include <shellapi.h>

namespace kd_common {
namespace os {

bool wide_command_line_arguments(std::vector<std::wstring>* out) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  out->assign(arguments, arguments + count);
  // Pointers and strings share this one block, so it is freed only after the copy.
  LocalFree(arguments);
  return true;
}

}  // namespace os
}  // namespace kd_common
