// Installed files on POSIX descriptors: lstat/fchmod/fchown for modes, rename for replacement.
#include "kd_common/os/file_mode.h"
#include "kd_common/os/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace kd_common {
namespace os {
namespace {

// Turns new content into an installed file through a temp name beside the target and one rename.
// The copy path reads the source in blocks and drives an InstalledFile through Open, Write and
// Commit, in that order. The link path gives the source's inode the temp name instead, and hands
// over to the copy path when any step up to the identity check fails. Both derive the same temp
// name from a target, so two installations of one target must not overlap.
constexpr const char* kTempSuffix = ".vela-new";
// Keeps "." + stem + suffix below NAME_MAX for targets whose own name is at the limit.
constexpr size_t kTempStemLimit = 200;
constexpr size_t kCopyBufferSize = 256 * 1024;
constexpr unsigned kExecutableMode = 0755;
constexpr unsigned kPlainMode = 0644;

// The temp file has to share the target's folder, because rename cannot cross file systems.
// "/opt/a/tool" gives "/opt/a/.tool.vela-new", and a bare "tool" gives ".tool.vela-new". The
// longest name is 1 + 200 + 9 = 210 bytes.
std::string TempPathFor(const std::string& target) {
  const size_t slash = target.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, name_start) + "." + target.substr(name_start, kTempStemLimit) +
         kTempSuffix;
}

// May return fewer bytes than asked; 0 means end of file, and a negative result leaves the cause
// in errno.
ssize_t ReadSome(int fd, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

int regular_file_mode(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  // The mask drops the file type bits: 0100755 becomes 0755.
  return static_cast<int>(info.st_mode & 07777);
}

unsigned mode_for_new_file(const void* head, size_t count) {
  const unsigned char* bytes = static_cast<const unsigned char*>(head);
  // The literal is split because "\x7fE" would be read as one longer hex escape. Testing count
  // first keeps short files from being read past their end.
  const bool elf = count >= 4 && std::memcmp(bytes, "\x7f" "ELF", 4) == 0;
  const bool script = count >= 2 && bytes[0] == '#' && bytes[1] == '!';
  return elf || script ? kExecutableMode : kPlainMode;
}

InstalledFile::InstalledFile(std::string target) : target_(std::move(target)) {}

InstalledFile::~InstalledFile() { Discard(); }

bool InstalledFile::Open() {
  // Lets one object be opened again: an unfinished earlier temp file is closed and removed first.
  Discard();
  error_ = 0;
  head_size_ = 0;
  temp_path_ = TempPathFor(target_);
  // O_NOFOLLOW: a link planted under the temp name must not redirect the write.
  fd_ = open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
             0600);
  if (fd_ < 0) {
    error_ = errno;
    // An empty path keeps Discard from unlinking something this object did not create.
    temp_path_.clear();
    return false;
  }
  return true;
}

bool InstalledFile::Write(const void* bytes, size_t count) {
  if (fd_ < 0 || error_ != 0) return false;
  const unsigned char* data = static_cast<const unsigned char*>(bytes);
  // The head fills up across calls: writes of 1 and then 5 bytes store 1 and then 3.
  for (size_t i = 0; i < count && head_size_ < sizeof(head_); ++i) head_[head_size_++] = data[i];
  if (!write_all(fd_, data, count)) error_ = errno;
  return error_ == 0;
}

bool InstalledFile::Commit(int mode) {
  if (fd_ < 0 || error_ != 0) {
    // Reached when Commit is called without a successful Open, or a second time after success.
    if (error_ == 0) error_ = EBADF;
    Discard();
    return false;
  }
  struct stat existing;
  const bool replaces = lstat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (mode < 0)
    mode = replaces ? static_cast<int>(existing.st_mode & 07777)
                    : static_cast<int>(mode_for_new_file(head_, head_size_));
  // Only root can hand the file back to another owner; for everyone else it is theirs anyway.
  if (replaces && (existing.st_uid != geteuid() || existing.st_gid != getegid()))
    (void)!fchown(fd_, existing.st_uid, existing.st_gid);
  // This must follow fchown, which can clear the set-user-ID and set-group-ID bits; a 04755 target
  // would otherwise come out as 0755.
  bool ok = fchmod(fd_, static_cast<mode_t>(mode)) == 0;
  if (!ok) error_ = errno;
  // Some file systems report a failed write only at close, so its result decides whether the
  // rename may happen. An earlier fchmod error is kept.
  if (close(fd_) != 0 && ok) {
    ok = false;
    error_ = errno;
  }
  fd_ = -1;
  if (ok && rename(temp_path_.c_str(), target_.c_str()) != 0) {
    ok = false;
    error_ = errno;
  }
  if (!ok) {
    Discard();
    return false;
  }
  // The temp name is now the target, so the destructor must find nothing to remove.
  temp_path_.clear();
  return true;
}

// Harmless to repeat, since both members are reset to their empty state.
void InstalledFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
}

bool install_file_copy(const std::string& source, const std::string& target, int* error) {
  if (error) *error = 0;
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) {
    if (error) *error = errno;
    return false;
  }
  InstalledFile out(target);
  bool ok = out.Open();
  // Not value-initialised: a small file should not pay for zeroing the whole buffer.
  std::unique_ptr<unsigned char[]> buffer(ok ? new unsigned char[kCopyBufferSize] : nullptr);
  int read_error = 0;
  while (ok) {
    const ssize_t n = ReadSome(in, buffer.get(), kCopyBufferSize);
    if (n < 0) read_error = errno;
    if (n <= 0) break;
    ok = out.Write(buffer.get(), static_cast<size_t>(n));
  }
  close(in);
  // Without this check a read that failed halfway would be committed as a truncated file.
  if (ok && read_error != 0) {
    out.Discard();
    if (error) *error = read_error;
    return false;
  }
  if (ok) ok = out.Commit();
  if (!ok && error) *error = out.error();
  return ok;
}

// Owner and mode belong to the shared inode, so setting them here changes source too: a 0600
// source linked over a 0755 target becomes 0755 under both names.
bool install_file_link(const std::string& source, const std::string& target, int* error) {
  if (error) *error = 0;
  struct stat from;
  if (lstat(source.c_str(), &from) != 0 || !S_ISREG(from.st_mode))
    return install_file_copy(source, target, error);
  const std::string temp = TempPathFor(target);
  // link refuses an existing name, so a leftover must go first; ENOENT is the usual case.
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return install_file_copy(source, target, error);
  if (link(source.c_str(), temp.c_str()) != 0) return install_file_copy(source, target, error);
  // The new name must be the file just checked, not whatever took source's place meanwhile.
  struct stat linked;
  // Inode numbers are unique only within one device, hence both are compared.
  if (lstat(temp.c_str(), &linked) != 0 || !S_ISREG(linked.st_mode) ||
      linked.st_ino != from.st_ino || linked.st_dev != from.st_dev) {
    unlink(temp.c_str());
    return install_file_copy(source, target, error);
  }
  struct stat existing;
  const bool replaces = lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  unsigned mode;
  if (replaces) {
    mode = existing.st_mode & 07777;
  } else {
    unsigned char head[4] = {0, 0, 0, 0};
    ssize_t got = 0;
    const int in = open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (in >= 0) {
      got = ReadSome(in, head, sizeof(head));
      close(in);
    }
    // A failed open or read counts as an empty head, which gives 0644.
    mode = mode_for_new_file(head, got > 0 ? static_cast<size_t>(got) : 0);
  }
  if (replaces && (existing.st_uid != geteuid() || existing.st_gid != getegid()))
    (void)!lchown(temp.c_str(), existing.st_uid, existing.st_gid);
  if (chmod(temp.c_str(), static_cast<mode_t>(mode)) != 0 ||
      rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    const int failure = errno;
    unlink(temp.c_str());
    if (error) *error = failure;
    return false;
  }
  return true;
}

}  // namespace os
}  // namespace kd_common
