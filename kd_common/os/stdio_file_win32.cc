#include "kd_common/os/stdio_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <cwchar>

#include "kd_common/os/file_io.h"

namespace kd_common {
namespace os {

std::FILE* open_stdio_file(const std::string& path, const char* mode) {
  const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                                         nullptr, 0);
  if (path.empty() || length <= 0) return nullptr;
  std::wstring wide_mode;
  for (const char* c = mode; *c; ++c) wide_mode += static_cast<wchar_t>(*c);
  const bool writes = mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+') != nullptr;
  if (writes && std::strchr(mode, 'x') == nullptr) {
    // A link at the name must not carry a log line or a download elsewhere. The handle is made
    // without inheritance, as "N" asks below.
    const ExistingContent existing = mode[0] == 'w'   ? ExistingContent::kTruncate
                                     : mode[0] == 'a' ? ExistingContent::kAppend
                                                      : ExistingContent::kKeep;
    const int fd = open_for_writing(path, existing, std::strchr(mode, '+') != nullptr);
    if (fd < 0) return nullptr;
    // The descriptor is binary; a mode without "b" writes text ("\r\n" line ends), as fopen's.
    if (std::strchr(mode, 'b') == nullptr) _setmode(fd, _O_TEXT);
    std::FILE* file = _wfdopen(fd, wide_mode.c_str());
    if (file == nullptr) _close(fd);
    return file;
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), &wide[0], length);
  // "N": the handle is not inherited by started processes.
  wide_mode += L'N';
  return _wfopen(wide.c_str(), wide_mode.c_str());
}

}  // namespace os
}  // namespace kd_common
