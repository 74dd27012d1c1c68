#include "kd_common/os/disk_space.h"

#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {

bool free_disk_space(const std::string& path, uint64_t* bytes, int* error) {
  // The first figure honours the user's quota, as the transfers will.
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(win32::acp_to_utf16(path).c_str(), &available, nullptr, nullptr)) {
    *error = static_cast<int>(GetLastError());
    return false;
  }
  *bytes = available.QuadPart;
  return true;
}

}  // namespace os
}  // namespace kd_common
