// xdg-open as a detached child.
#include "kd_common/os/open_url.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace kd_common {
namespace os {

namespace {

constexpr const char kOpener[] = "xdg-open";

// The opener's full path from PATH, "" when it is not installed.
std::string find_opener() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + kOpener;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

}  // namespace

bool open_url(const std::string& url) {
  const std::string opener = find_opener();
  if (opener.empty() || url.empty()) return false;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(opener.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t child = 0;
  const int result = posix_spawn(&child, opener.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) return false;
  // xdg-open returns once the browser is asked; reaping it off the caller's thread keeps the
  // caller from waiting and the process table clean.
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace os
}  // namespace kd_common
