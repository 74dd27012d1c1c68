// What tells one state of a file from another without reading it: its size, its modification
// and change times and the file's own id. A cache of digests keyed by it can trust a digest only
// while the identity stays the same, so it carries every field a write of the file changes.
#pragma once

#include <cstdint>
#include <string>

namespace kd_common {
namespace os {

struct FileIdentity {
  uint64_t size = 0;
  // Nanoseconds since 1970-01-01 UTC. The change time moves with every write, rename, link or
  // attribute change and cannot be set back by hand, so a file written and given its old size
  // and modification time again still shows a new change time.
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  uint64_t file_id = 0;  // the inode; on Windows the file index
  uint64_t device = 0;   // the device; on Windows the volume serial number

  bool operator==(const FileIdentity& other) const {
    return size == other.size && modified_ns == other.modified_ns &&
           changed_ns == other.changed_ns && file_id == other.file_id && device == other.device;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the regular file at a native path, a final link followed (the digest reads
// the file it names). False when nothing is there, it is no regular file, or it cannot be
// examined. Safe from any thread.
bool file_identity(const std::string& path, FileIdentity* out);

// The system clock on the scale of the times above, for telling how recent a file time is.
int64_t file_clock_now_ns();

}  // namespace os
}  // namespace kd_common
