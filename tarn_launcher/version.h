// The launcher's two version numbers. The internal version is the one the service compares with
// a release's version; the file version is what the version block states. They are independent:
// a release bumps the first, the file version follows the product's own numbering.
#pragma once

#include <cstdint>

namespace vela_version {

inline constexpr int32_t kLauncherInternalVersion = 1820;
inline constexpr uint32_t kLauncherFileVersionHigh = (4u << 16) | 8u;  // 4.8
inline constexpr uint32_t kLauncherFileVersionLow = (1u << 16) | 1u;   // .1.1

}  // namespace vela_version
