// Here the block is not a resource the loader knows: it is linked into the executable's data
// (tarn_launcher/version_info.cc) and found by its signature, in this or any other file.
#include "kd_common/os/version_block.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kd_common/os/file_stream.h"

namespace kd_common {
namespace os {

namespace {

// The block: signature, layout version, file version (two words), product version (two
// words), flags mask, flags, OS, file type, subtype, date (two words); little-endian words.
// The values are compared as numbers, never kept as a byte pattern: such a pattern in this
// program's own data would be found before the real block.
constexpr uint32_t kSignature = 0xFEEF04BDu;
constexpr uint32_t kLayoutVersion = 0x00010000u;
constexpr uint32_t kKnownFlags = 0x3Fu;
constexpr uint32_t kLastFileType = 7u;
constexpr size_t kBlockWords = 13;
constexpr size_t kBlockBytes = kBlockWords * 4;
constexpr size_t kFileVersionOffset = 8;
constexpr size_t kChunkBytes = size_t{1} << 16;

uint32_t LittleEndianWord(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Besides its first two words, a block names only known flags, within its mask, and a known
// file type: a stray copy of the signature in code or data is not taken for one.
bool IsBlock(const unsigned char* p) {
  if (LittleEndianWord(p) != kSignature || LittleEndianWord(p + 4) != kLayoutVersion)
    return false;
  const uint32_t mask = LittleEndianWord(p + 24), flags = LittleEndianWord(p + 28);
  return (mask & ~kKnownFlags) == 0 && (flags & ~mask) == 0 &&
         LittleEndianWord(p + 36) <= kLastFileType;
}

// The offset of the first whole block in window, or npos.
size_t FindBlock(const std::vector<unsigned char>& window) {
  if (window.size() < kBlockBytes) return std::string::npos;
  const size_t last = window.size() - kBlockBytes;
  const unsigned char first_byte = kSignature & 0xFF;
  for (size_t at = 0; at <= last; ++at) {
    const void* hit = std::memchr(window.data() + at, first_byte, last - at + 1);
    if (hit == nullptr) return std::string::npos;
    at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - window.data());
    if (IsBlock(window.data() + at)) return at;
  }
  return std::string::npos;
}

}  // namespace

bool read_fixed_file_version(const std::string& path, FixedFileVersion* version) {
  FileStream file;
  if (!file.Open(path, true)) return false;
  std::vector<unsigned char> window;
  std::vector<unsigned char> chunk(kChunkBytes);
  uint64_t scanned = 0;
  while (scanned < kMaxVersionScanBytes) {
    const int64_t n = file.Read(chunk.data(), chunk.size());
    if (n <= 0) return false;
    scanned += static_cast<uint64_t>(n);
    window.insert(window.end(), chunk.begin(), chunk.begin() + n);
    const size_t at = FindBlock(window);
    if (at != std::string::npos) {
      const unsigned char* words = window.data() + at + kFileVersionOffset;
      version->most_significant = LittleEndianWord(words);
      version->least_significant = LittleEndianWord(words + 4);
      return true;
    }
    // A block cut by the chunk's end starts within its last kBlockBytes - 1 bytes.
    const size_t keep = std::min(window.size(), kBlockBytes - 1);
    window.erase(window.begin(), window.end() - keep);
  }
  return false;
}

}  // namespace os
}  // namespace kd_common
