// Paths from /proc, the dynamic loader, the environment and the XDG user-dirs file.
#include "kd_common/os/paths.h"

#include <link.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <vector>

namespace kd_common {
namespace os {

// Resolves the program's own path, loaded modules and per-user folders on Linux, reporting failure
// as an empty string. The home folder feeds the data, state and desktop lookups, which prefer an
// absolute XDG setting and otherwise append a default to the home. Only the two desktop lookups
// create their folder; the data and state lookups just compose a name. The one piece of shared
// state is the all-users desktop override, read and written under its mutex. Path conversion is a
// plain pass-through because narrow strings are the native form here.
std::filesystem::path filesystem_path(const std::string& native) { return native; }

std::string native_path(const std::filesystem::path& path) { return path.string(); }

namespace {

constexpr char kDeletedSuffix[] = " (deleted)";
constexpr char kDesktopKey[] = "XDG_DESKTOP_DIR";
constexpr char kHomeVariable[] = "$HOME";

std::mutex g_common_desktop_mutex;
std::string g_common_desktop;  // guarded by g_common_desktop_mutex; "" means the user desktop

// readlink neither ends the text with a zero nor reports truncation, so a result that fills the
// buffer counts as possibly cut: 256 bytes in a 256-byte buffer leads to another try with 512.
std::string ReadLink(const char* path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink(path, buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

// lstat does not follow links, so a dangling symbolic link still counts as existing.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An absolute value of the environment variable, else "" (XDG ignores relative ones).
std::string AbsoluteEnv(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// A lone "/" is kept, and an empty string passes through unchanged.
void StripTrailingSlashes(std::string* path) {
  while (path->size() > 1 && path->back() == '/') path->pop_back();
}

// mkdir -p; true when the folder exists afterwards.
bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  // The search starts at index 1 to skip the root slash: "/a/b/c" makes "/a", then "/a/b", and the
  // full path follows after the loop. Failures here are ignored, since a parent usually exists
  // already and the last step decides.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0777);
  }
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  // EEXIST is also reported for a plain file of that name, so the type is checked here.
  return IsDirectory(path);
}

// The value of one XDG_DESKTOP_DIR="..." line as xdg-user-dirs writes it: "$HOME/..." or an
// absolute path in double quotes, backslash escaping the next character. "" for other lines.
std::string ParseDesktopLine(const std::string& line, const std::string& home) {
  size_t p = line.find_first_not_of(" \t");
  if (p == std::string::npos || line.compare(p, sizeof(kDesktopKey) - 1, kDesktopKey) != 0)
    return std::string();
  // A longer key that merely begins with this one fails here, because its next character is not
  // "=".
  p = line.find_first_not_of(" \t", p + sizeof(kDesktopKey) - 1);
  if (p == std::string::npos || line[p] != '=') return std::string();
  p = line.find_first_not_of(" \t", p + 1);
  if (p == std::string::npos || line[p] != '"') return std::string();
  ++p;
  std::string value;
  // With home "/home/u", the value "$HOME/Desk" starts as "/home/u" and the loop below appends
  // "/Desk".
  if (line.compare(p, sizeof(kHomeVariable) - 1, kHomeVariable) == 0) {
    if (home.empty()) return std::string();
    value = home;
    p += sizeof(kHomeVariable) - 1;
  } else if (p >= line.size() || line[p] != '/') {
    return std::string();
  }
  for (; p < line.size() && line[p] != '"'; ++p) {
    // A backslash at the very end of the line has nothing to escape and is kept as it is.
    if (line[p] == '\\' && p + 1 < line.size()) ++p;
    value += line[p];
  }
  return value;
}

// The desktop named in user-dirs.dirs (the last line that names it wins), else "".
std::string ConfiguredDesktop(const std::string& home) {
  std::string config_home = AbsoluteEnv("XDG_CONFIG_HOME");
  if (config_home.empty()) {
    if (home.empty()) return std::string();
    config_home = home + "/.config";
  }
  // A file that cannot be opened yields no lines, so the result stays empty and the caller falls
  // back to its default.
  std::ifstream file(config_home + "/user-dirs.dirs");
  std::string found;
  for (std::string line; std::getline(file, line);) {
    std::string value = ParseDesktopLine(line, home);
    if (!value.empty()) found = value;
  }
  StripTrailingSlashes(&found);
  return found;
}

// Returning 0 keeps dl_iterate_phdr going; any other value would stop it at this module. Entries
// without a name, such as the main program's, are skipped.
int CollectModule(struct dl_phdr_info* info, size_t, void* data) {
  auto* names = static_cast<std::vector<std::string>*>(data);
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') names->push_back(info->dlpi_name);
  return 0;
}

}  // namespace

std::string executable_path() {
  std::string path = ReadLink("/proc/self/exe");
  // A replaced or deleted executable is shown with a marker after its old name.
  const size_t suffix_length = sizeof(kDeletedSuffix) - 1;
  // The marker is cut only when no file has the full name, so a program really called "tool
  // (deleted)" keeps its name.
  if (path.size() > suffix_length &&
      path.compare(path.size() - suffix_length, suffix_length, kDeletedSuffix) == 0 &&
      !Exists(path)) {
    path.resize(path.size() - suffix_length);
  }
  return path;
}

std::string module_path(const std::string& module) {
  if (module.empty()) return std::string();
  const bool by_path = module.find('/') != std::string::npos;
  std::vector<std::string> names;
  const std::string executable = executable_path();
  // The loader lists the main program under an empty name, so its path is added here, ahead of the
  // shared objects.
  if (!executable.empty()) names.push_back(executable);
  dl_iterate_phdr(CollectModule, &names);
  for (const std::string& name : names) {
    if (by_path ? name == module : FileNameOf(name) == module) return name;
  }
  return std::string();
}

std::string home_dir() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  // A user without an entry gives return value 0 with a null result, so both are tested. The
  // entry's strings live in buffer, and the return below copies the folder out before buffer goes
  // away.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr || result->pw_dir == nullptr) {
    return std::string();
  }
  return result->pw_dir;
}

std::string data_home_dir() {
  std::string dir = AbsoluteEnv("XDG_DATA_HOME");
  if (dir.empty()) {
    const std::string home = home_dir();
    if (home.empty()) return std::string();
    dir = home + "/.local/share";
  }
  StripTrailingSlashes(&dir);
  return dir;
}

std::string state_home_dir() {
  std::string dir = AbsoluteEnv("XDG_STATE_HOME");
  if (dir.empty()) {
    const std::string home = home_dir();
    if (home.empty()) return std::string();
    dir = home + "/.local/state";
  }
  StripTrailingSlashes(&dir);
  return dir;
}

std::string desktop_dir() {
  const std::string home = home_dir();
  std::string dir = ConfiguredDesktop(home);
  if (dir.empty()) {
    // A missing home matters only here: an absolute folder from user-dirs.dirs works without one.
    if (home.empty()) return std::string();
    dir = home + "/Desktop";
    StripTrailingSlashes(&dir);
  }
  return MakeFolders(dir) ? dir : std::string();
}

std::string common_desktop_dir() {
  std::string dir;
  {
    // The value is copied under the lock and the folder made after its release, so slow file
    // system calls never hold up a setter.
    std::lock_guard<std::mutex> lock(g_common_desktop_mutex);
    dir = g_common_desktop;
  }
  if (dir.empty()) return desktop_dir();
  return MakeFolders(dir) ? dir : std::string();
}

void set_common_desktop_dir(const std::string& dir) {
  std::string value = dir;
  StripTrailingSlashes(&value);
  std::lock_guard<std::mutex> lock(g_common_desktop_mutex);
  g_common_desktop = value;
}

}  // namespace os
}  // namespace kd_common
