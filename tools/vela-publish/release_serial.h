// The release folder's serial: each signed publication into a folder takes the last serial it
// kept plus one. Installations refuse a release whose serial is below one they accepted, so a
// serial never goes down; a publisher starting a new folder gives --serial above the last one.
#pragma once

#include <cstdint>
#include <string>

namespace vela_publish {

// The file in the release folder that keeps the last serial, as decimal text.
inline constexpr const char* kSerialFile = "release.serial";
// Serials stay exact for JSON readers that hold numbers as doubles.
inline constexpr int64_t kMaxSerial = (int64_t{1} << 53) - 1;

// The last serial kept in the folder; 0 when it keeps none. False, with a reason, when the file
// is there but cannot be read or holds no serial in [1, kMaxSerial]: restarting at 1 would
// publish a release that installations refuse.
bool ReadLastSerial(const std::string& release_dir, int64_t& serial, std::string& error);

// Replaces the kept serial in one rename: a crash leaves the old one or the new one.
bool WriteLastSerial(const std::string& release_dir, int64_t serial, std::string& error);

}  // namespace vela_publish
