// Folder chains with mkdir and lstat.
#include "kd_common/os/folder_chain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kd_common {
namespace os {
namespace {

// A link removed can be planted again before the mkdir that follows; a few rounds settle an
// honest race.
constexpr int kAttempts = 4;

// True when path is a folder afterwards. follow: a link to a folder counts as one; otherwise a
// link at path is removed and a folder made there.
bool MakeFolder(const std::string& path, bool follow) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) return true;
      if (!S_ISLNK(info.st_mode)) return false;
      if (follow) return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return false;
}

std::vector<std::string> Parts(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    const std::string part = relative.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

}  // namespace

bool make_folders_below(const std::string& root, const std::string& relative) {
  if (root.empty()) return false;
  const std::vector<std::string> parts = Parts(relative);
  for (const std::string& part : parts)
    if (part == "..") return false;
  // The root's own parents are the user's business: made when missing, followed as they are.
  for (size_t slash = root.find('/', 1); slash != std::string::npos;
       slash = root.find('/', slash + 1))
    mkdir(root.substr(0, slash).c_str(), 0777);
  if (!MakeFolder(root, true)) return false;
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  for (size_t depth = 0; depth < parts.size(); ++depth) {
    path += "/" + parts[depth];
    if (!MakeFolder(path, depth == 0)) return false;
  }
  return true;
}

}  // namespace os
}  // namespace kd_common
