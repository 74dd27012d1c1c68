#include "kd_common/os/stdio_file.h"

#include <windows.h>

#include <cwchar>

namespace kd_common {
namespace os {

std::FILE* open_stdio_file(const std::string& path, const char* mode) {
  const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                         nullptr, 0);
  if (path.empty() || length <= 0) return nullptr;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), &wide[0], length);
  // "N": the handle is not inherited by started processes.
  std::wstring wide_mode;
  for (const char* c = mode; *c; ++c) wide_mode += static_cast<wchar_t>(*c);
  wide_mode += L'N';
  return _wfopen(wide.c_str(), wide_mode.c_str());
}

}  // namespace os
}  // namespace kd_common
