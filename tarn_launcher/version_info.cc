// The launcher's file and product version, 4.8.1.1, as a fixed-layout version block that a
// version reader finds in the executable by its signature.
#include <cstdint>

#include "tarn_launcher/version.h"

namespace {

constexpr uint32_t kVersionHigh = vela_version::kLauncherFileVersionHigh;
constexpr uint32_t kVersionLow = vela_version::kLauncherFileVersionLow;

}  // namespace

// Signature, layout version, file version, product version, flags mask, flags, OS (NT,
// Windows 32-bit), type (application), subtype, date.
extern "C" __attribute__((used)) const uint32_t vela_launcher_version_block[13] = {
    0xFEEF04BDu, 0x00010000u, kVersionHigh, kVersionLow, kVersionHigh, kVersionLow,
    0x3Fu,       0u,          0x00040004u,  1u,          0u,           0u,
    0u};
