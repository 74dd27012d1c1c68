// The fixed version block of an executable (the numbers of a Windows version resource), read
// from a file on disk.
#pragma once

#include <cstdint>
#include <string>

namespace kd_common {
namespace os {

// The file version as two words: major << 16 | minor, build << 16 | revision.
struct FixedFileVersion {
  uint32_t most_significant = 0;
  uint32_t least_significant = 0;
};

// Finds the first fixed version block in the regular file at `path` (native form). False when
// the file cannot be read or holds none within its first kMaxVersionScanBytes. On Windows the
// block is the one of the file's version resource (GetFileVersionInfoW), and nothing else.
bool read_fixed_file_version(const std::string& path, FixedFileVersion* version);

// How far into a file the block is looked for; an executable keeps it in its read-only data,
// far below this.
inline constexpr uint64_t kMaxVersionScanBytes = uint64_t{256} << 20;

}  // namespace os
}  // namespace kd_common
