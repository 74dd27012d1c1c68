// FileStream on POSIX descriptors.
#include "kd_common/os/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kd_common {
namespace os {

FileStream::~FileStream() { Close(); }

bool FileStream::Open(const std::string& path, bool sequential) {
  Close();
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below anyway and has no
  // effect on regular files.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  if (sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // only a hint
  fd_ = fd;
  return true;
}

void FileStream::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int64_t FileStream::Size() const {
  struct stat info;
  if (fd_ < 0 || fstat(fd_, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

int64_t FileStream::Read(void* buffer, size_t size) {
  if (fd_ < 0) return -1;
  for (;;) {
    const ssize_t n = read(fd_, buffer, size);
    if (n >= 0) return static_cast<int64_t>(n);
    if (errno != EINTR) return -1;
  }
}

}  // namespace os
}  // namespace kd_common
