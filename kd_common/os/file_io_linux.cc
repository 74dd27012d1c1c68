// File reads and writes on POSIX descriptors.
#include "kd_common/os/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "kd_common/os/process.h"

namespace kd_common {
namespace os {
namespace {

// Temp names stay below NAME_MAX even for a target whose own name is at the limit.
constexpr size_t kTempNameStemLimit = 180;
constexpr int kTempNameAttempts = 64;
constexpr char kTempNameEnd[] = ".tmp";
// A link removed at a name can be planted again before the open that follows; a few rounds
// settle an honest race, and a writer that keeps planting makes the open fail.
constexpr int kLinkRemovalAttempts = 4;

bool IsMissingError(int error) { return error == ENOENT || error == ENOTDIR; }

// The folder part of a path for openat/fsync: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a write to `path` should replace: the final target of a symbolic link, so that the
// link survives; the path itself otherwise (also for a dangling link).
std::string ResolveTarget(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  free(resolved);
  return result;
}

bool IsLink(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The permission bits an existing regular file at target gives its replacement (a private
// new_file_mode takes group and other bits away), or -1 when nothing of that kind is there: a
// link at the name is no file of ours, its bits and owner are not taken over.
int ReplacedMode(const std::string& target, unsigned new_file_mode, struct stat* existing) {
  if (lstat(target.c_str(), existing) != 0 || !S_ISREG(existing->st_mode)) return -1;
  unsigned mode = existing->st_mode & 07777;
  if ((new_file_mode & 077) == 0) mode &= ~077u;
  return static_cast<int>(mode);
}

// "." and the start of the target's file name: what every temp name for it begins with.
std::string TempNamePrefix(const std::string& target) {
  const size_t slash = target.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  return "." + target.substr(name_start, kTempNameStemLimit) + ".";
}

// A name that no other writer (thread or process) picks at the same moment; O_EXCL settles
// the rest: ".<name>.<pid>.<count>.<hex>.tmp" beside the target.
std::string TempNameFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char suffix[64];
  std::snprintf(suffix, sizeof(suffix), "%ld.%u.%lx%s", static_cast<long>(getpid()),
                counter.fetch_add(1), static_cast<unsigned long>(now.tv_nsec), kTempNameEnd);
  const size_t slash = target.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, name_start) + TempNamePrefix(target) + suffix;
}

// Reads a run of digits of the base at *at, at most max_digits; false when there is none.
bool ReadNumber(const std::string& text, size_t* at, int base, size_t max_digits,
                uint64_t* value) {
  *value = 0;
  size_t digits = 0;
  for (; *at < text.size() && digits < max_digits; ++*at, ++digits) {
    const char c = text[*at];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) break;
    *value = *value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return digits > 0;
}

// The writer's process id when `rest` is the "<pid>.<count>.<hex>.tmp" that follows the prefix
// of a temp name, else 0.
uint32_t TempNameWriter(const std::string& rest) {
  size_t at = 0;
  uint64_t pid = 0;
  uint64_t ignored = 0;
  if (!ReadNumber(rest, &at, 10, 10, &pid) || at >= rest.size() || rest[at++] != '.') return 0;
  if (!ReadNumber(rest, &at, 10, 10, &ignored) || at >= rest.size() || rest[at++] != '.')
    return 0;
  if (!ReadNumber(rest, &at, 16, 16, &ignored) ||
      rest.compare(at, std::string::npos, kTempNameEnd) != 0)
    return 0;
  return pid <= INT32_MAX ? static_cast<uint32_t>(pid) : 0;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename itself has already happened
  close(fd);
}

}  // namespace

bool write_all(int fd, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t n = write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

ReadStatus ReadFile(const std::string& path, uint64_t max_bytes, bool follow, std::string* out) {
  out->clear();
  // O_NONBLOCK keeps a FIFO from blocking the open; anything but a regular file is refused.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                        (follow ? 0 : O_NOFOLLOW));
  if (fd < 0 && !follow && errno == ELOOP && IsLink(path)) return ReadStatus::kMissing;
  if (fd < 0) return IsMissingError(errno) ? ReadStatus::kMissing : ReadStatus::kFailed;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return ReadStatus::kFailed;
  }
  const uint64_t expected = std::min<uint64_t>(static_cast<uint64_t>(info.st_size), max_bytes);
  out->reserve(static_cast<size_t>(expected));
  char buffer[65536];
  while (out->size() < max_bytes) {
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>(sizeof(buffer), max_bytes - out->size()));
    const ssize_t n = read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      out->clear();
      return ReadStatus::kFailed;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ReadStatus::kOk;
}

}  // namespace

ReadStatus read_file(const std::string& path, uint64_t max_bytes, std::string* out) {
  return ReadFile(path, max_bytes, true, out);
}

ReadStatus read_file_at_name(const std::string& path, std::string* out) {
  return ReadFile(path, UINT64_MAX, false, out);
}

int open_for_writing(const std::string& path, ExistingContent existing, bool read_too) {
  // O_NOFOLLOW refuses a link at the final name (ELOOP); O_NONBLOCK keeps a FIFO from holding
  // the open until a reader comes.
  int flags = (read_too ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (existing == ExistingContent::kTruncate) flags |= O_CREAT;
  if (existing == ExistingContent::kAppend) flags |= O_CREAT | O_APPEND;
  for (int attempt = 0; attempt < kLinkRemovalAttempts; ++attempt) {
    const int fd = open(path.c_str(), flags, 0666);
    if (fd >= 0) {
      struct stat info;
      // The cut comes after the check, so a FIFO or device is never truncated.
      if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
          fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
          (existing == ExistingContent::kTruncate && ftruncate(fd, 0) != 0)) {
        close(fd);
        return -1;
      }
      return fd;
    }
    // ELOOP also comes from a loop among the folders on the way: only a link at the name goes.
    if (errno != ELOOP || existing == ExistingContent::kKeep || !IsLink(path)) return -1;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}

bool write_file(const std::string& path, const void* bytes, size_t count) {
  const int fd = open_for_writing(path, ExistingContent::kTruncate, false);
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes, count);
  return close(fd) == 0 && written;
}

bool open_to_others(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0;
}

bool regular_file_size(const std::string& path, uint64_t* size) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

AtomicFile::AtomicFile(const std::string& path, unsigned new_file_mode, LinkAtTarget link)
    : target_(link == LinkAtTarget::kFollow ? ResolveTarget(path) : path),
      new_file_mode_(new_file_mode) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Open() {
  Discard();
  failed_ = false;
  // Created with no more than the file it becomes allows: a reader who opened it while it is
  // written would keep reading it after Commit narrows the bits.
  struct stat existing;
  const int replaced_mode = ReplacedMode(target_, new_file_mode_, &existing);
  const unsigned create_mode = replaced_mode >= 0 ? static_cast<unsigned>(replaced_mode)
                                                  : new_file_mode_;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    const std::string name = TempNameFor(target_);
    // O_EXCL: a link planted under the temp name is never followed.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                        static_cast<mode_t>(create_mode & 0777));
    if (fd >= 0) {
      fd_ = fd;
      temp_path_ = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool AtomicFile::Write(const void* bytes, size_t count) {
  if (fd_ < 0 || failed_) return false;
  if (!write_all(fd_, bytes, count)) failed_ = true;
  return !failed_;
}

bool AtomicFile::Commit() {
  if (fd_ < 0 || failed_) {
    Discard();
    return false;
  }
  struct stat existing;
  const int replaced_mode = ReplacedMode(target_, new_file_mode_, &existing);
  if (replaced_mode >= 0) {
    fchmod(fd_, static_cast<mode_t>(replaced_mode));
    // Only root can hand the file back to another owner; for everyone else it is theirs anyway.
    if (existing.st_uid != geteuid() || existing.st_gid != getegid())
      (void)!fchown(fd_, existing.st_uid, existing.st_gid);
  }  // else the mode given at creation, less the umask, stands
  const bool synced = fsync(fd_) == 0;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!synced || !closed || rename(temp_path_.c_str(), target_.c_str()) != 0) {
    Discard();
    return false;
  }
  temp_path_.clear();
  SyncFolder(FolderOf(target_));
  return true;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
}

bool replace_file(const std::string& path, const void* bytes, size_t count,
                  unsigned new_file_mode, LinkAtTarget link) {
  AtomicFile file(path, new_file_mode, link);
  return file.Open() && file.Write(bytes, count) && file.Commit();
}

void remove_abandoned_temp_files(const std::string& path) {
  // The temp files lie beside the name a write replaces, as AtomicFile puts them.
  const std::string& target = path;
  const std::string prefix = TempNamePrefix(target);
  DIR* folder = opendir(FolderOf(target).c_str());
  if (folder == nullptr) return;
  const int folder_fd = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const uint32_t writer = TempNameWriter(name.substr(prefix.size()));
    if (writer == 0 || process_is_running(writer)) continue;
    struct stat info;
    if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    unlinkat(folder_fd, name.c_str(), 0);
  }
  closedir(folder);
}

}  // namespace os
}  // namespace kd_common
