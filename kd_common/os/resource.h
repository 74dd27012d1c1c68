// Resources linked into the executable (the built-in skin, "ZIPRES" 129; the icon group 107).
#pragma once

#include <cstddef>

namespace kd_common {
namespace os {

struct ResourceBytes {
  const unsigned char* data = nullptr;  // lives as long as the process
  size_t size = 0;
};

// The launcher's icon group.
inline constexpr int kAppIconGroupId = 107;

// The bytes of the resource of type and id; {nullptr, 0} when this executable carries none.
ResourceBytes find_resource(const char* type, int id);

// The executable's icon group id as the .ico file it was made from. The Linux build carries the
// file as it carries the skin, for the windows to show; the Windows build holds the group in
// its resource section, where the system reads it, and answers {nullptr, 0}.
ResourceBytes find_icon_file(int id);

}  // namespace os
}  // namespace kd_common
