#include "kd_common/os/stdio_file.h"

namespace kd_common {
namespace os {

std::FILE* open_stdio_file(const std::string& path, const char* mode) {
  // "e": close-on-exec, so a started client does not hold the launcher's log open.
  return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

}  // namespace os
}  // namespace kd_common
