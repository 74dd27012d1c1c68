#include "kd_common/os/stdio_file.h"

#include <unistd.h>

#include <cstring>

#include "kd_common/os/file_io.h"

namespace kd_common {
namespace os {

std::FILE* open_stdio_file(const std::string& path, const char* mode) {
  const bool writes = mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+') != nullptr;
  // Reads may follow a link; an exclusive create ("x") never does.
  if (!writes || std::strchr(mode, 'x') != nullptr) {
    // "e": close-on-exec, so a started client does not hold the launcher's log open.
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
  }
  // A link at the name must not carry a log line or a download elsewhere.
  const ExistingContent existing = mode[0] == 'w'   ? ExistingContent::kTruncate
                                   : mode[0] == 'a' ? ExistingContent::kAppend
                                                    : ExistingContent::kKeep;
  const int fd = open_for_writing(path, existing, std::strchr(mode, '+') != nullptr);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, mode);  // the descriptor is already close-on-exec
  if (file == nullptr) close(fd);
  return file;
}

}  // namespace os
}  // namespace kd_common
