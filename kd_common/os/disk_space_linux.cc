#include "kd_common/os/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace kd_common {
namespace os {

bool free_disk_space(const std::string& path, uint64_t* bytes, int* error) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) {
    *error = errno;
    return false;
  }
  // f_bavail, not f_bfree: the blocks kept for root are not ours to fill.
  *bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  return true;
}

}  // namespace os
}  // namespace kd_common
