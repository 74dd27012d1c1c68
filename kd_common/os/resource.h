// Resources linked into the executable (the built-in skin, "ZIPRES" 129; on Linux also the
// application icon).
#pragma once

#include <cstddef>

namespace kd_common {
namespace os {

struct ResourceBytes {
  const unsigned char* data = nullptr;  // lives as long as the process
  size_t size = 0;
};

// The application icon group as one .ico file: its directory and its images. Only the Linux
// build answers it; on Windows the group and its images are the system's icon resources.
inline constexpr const char kIconFileType[] = "ICOFILE";
inline constexpr int kAppIconGroupId = 107;

// The bytes of the resource of type and id; {nullptr, 0} when this executable carries none.
ResourceBytes find_resource(const char* type, int id);

}  // namespace os
}  // namespace kd_common
