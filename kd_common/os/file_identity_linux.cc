#include "kd_common/os/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

namespace kd_common {
namespace os {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

int64_t Nanos(const struct statx_timestamp& t) {
  return static_cast<int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

}  // namespace

bool file_identity(const std::string& path, FileIdentity* out) {
  struct statx info {};
  constexpr unsigned kWanted = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_INO;
  if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, kWanted, &info) != 0) return false;
  // A file system that cannot give a field gives no identity: a missing time would make every
  // later state look the same.
  if ((info.stx_mask & kWanted) != kWanted || !S_ISREG(info.stx_mode)) return false;
  out->size = info.stx_size;
  out->modified_ns = Nanos(info.stx_mtime);
  out->changed_ns = Nanos(info.stx_ctime);
  out->file_id = info.stx_ino;
  out->device = makedev(info.stx_dev_major, info.stx_dev_minor);
  return true;
}

int64_t file_clock_now_ns() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

}  // namespace os
}  // namespace kd_common
