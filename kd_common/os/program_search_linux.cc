/*
 * Names with a slash and PATH candidates pass the same check, and the first match in PATH order
 * wins.
 */
#include "kd_common/os/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace kd_common {
namespace os {
namespace {

bool Runnable(const std::string& path) {
  struct stat info;
  // Directories usually carry execute permission too, so access alone would accept them; stat
  // follows links.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return Runnable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // "/usr/bin::bin:/bin" with "ls" tries only /usr/bin/ls, then /bin/ls, whatever the current
    // folder.
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + "/" + name;
    if (Runnable(candidate)) return candidate;
  }
  return std::string();
}

}  // namespace os
}  // namespace kd_common
