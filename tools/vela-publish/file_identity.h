// What says a file is still the one seen before: device, inode, size, mode and both times.
#pragma once

#include <cstdint>
#include <string>

namespace vela_publish {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;  // moves on every write, chmod and utimensat: no hand can put it back
  uint32_t mode = 0;
  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// False when the path cannot be stat'ed.
bool StatIdentity(const std::string& path, FileIdentity& identity);

// The clock file times are taken from, in nanoseconds.
int64_t FileClockNs();

// A file whose ctime is not older than `seen_at` (FileClockNs() taken before the stat) may be
// changed again within the same clock tick without its identity moving: not to be remembered.
bool SettledBefore(const FileIdentity& identity, int64_t seen_at);

// Six decimal fields separated by spaces, and back; false on anything else.
std::string IdentityText(const FileIdentity& identity);
bool ParseIdentity(const std::string& fields, FileIdentity& identity);

}  // namespace vela_publish
