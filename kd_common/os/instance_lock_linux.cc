// Named locks as flock(2) on lock files; the kernel drops a lock when its holder ends.
#include "kd_common/os/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kd_common {
namespace os {

namespace {

bool is_own_private_dir(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

std::string temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

// A lock name may hold anything; only "/" could lead out of the folder.
std::string lock_file_name(const std::string& name) {
  std::string file = name.empty() ? std::string("_") : name;
  for (char& c : file)
    if (c == '/') c = '_';
  if (file.size() > 200) file.resize(200);
  return file + ".lock";
}

int open_lock_file(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int lock_file(int fd, bool wait) {
  int result;
  do {
    result = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

std::string named_lock_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat info;
    if (stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) return runtime;
  }
  // Per user, private, and never a folder someone else prepared for us.
  const std::string dir = temp_root() + "/vela-locks-" + std::to_string(geteuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  return is_own_private_dir(dir) ? dir : std::string();
}

NamedLockResult acquire_named_lock(const std::string& name) {
  const std::string dir = named_lock_dir();
  if (dir.empty()) return NamedLockResult::kFailed;
  const int fd = open_lock_file(dir + "/" + lock_file_name(name));
  if (fd < 0) return NamedLockResult::kFailed;
  if (lock_file(fd, false) == 0) return NamedLockResult::kCreated;  // fd stays open for good
  const int error = errno;
  close(fd);
  return error == EWOULDBLOCK ? NamedLockResult::kAlreadyExists : NamedLockResult::kFailed;
}

bool FileLock::Acquire(const std::string& path, bool wait) {
  Release();
  const int fd = open_lock_file(path);
  if (fd < 0) return false;
  if (lock_file(fd, wait) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void FileLock::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace os
}  // namespace kd_common
