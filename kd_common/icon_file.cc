/*
 * Walks the icon directory, follows each entry to its image bytes and keeps those whose PNG header
 * shows a square of usable size. The side comes from that header; the entry gives only bit depth,
 * length and offset. A map keyed by side settles duplicates and yields the ascending order.
 */
#include "kd_common/icon_file.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace kd_common {
namespace {

constexpr size_t kHeaderBytes = 6;  // ICONDIR: reserved, type, count
constexpr size_t kEntryBytes = 16;  // ICONDIRENTRY
constexpr unsigned kIconType = 1;
// The PNG signature and the header chunk that must follow it: length 13, "IHDR", width, height.
constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kPngHeadBytes = sizeof(kPngSignature) + 8 + 8;

// Goes from the last byte down, so 06 00 gives 6; `bytes` may be at most 4.
uint32_t Le(const unsigned char* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

uint32_t Be32(const unsigned char* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

// The side of a square PNG of a usable size, 0 for anything else.
int PngSide(const unsigned char* image, size_t size) {
  // The size test comes first: the reads below reach byte 24, exactly kPngHeadBytes.
  if (size < kPngHeadBytes || std::memcmp(image, kPngSignature, sizeof(kPngSignature)) != 0)
    return 0;
  const unsigned char* chunk = image + sizeof(kPngSignature);
  if (Be32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) return 0;
  const uint32_t width = Be32(chunk + 8);
  const uint32_t height = Be32(chunk + 12);
  if (width != height || width == 0 || width > static_cast<uint32_t>(kMaxIconSide)) return 0;
  return static_cast<int>(width);
}

}  // namespace

std::vector<IconImage> icon_png_images(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (bytes == nullptr || size < kHeaderBytes || Le(bytes, 2) != 0 ||
      Le(bytes + 2, 2) != kIconType)
    return {};
  const size_t count = Le(bytes + 4, 2);
  // Keeps every entry read below inside the data: 38 bytes have room for (38 - 6) / 16 = 2
  // entries.
  if (count > (size - kHeaderBytes) / kEntryBytes) return {};

  struct Chosen {
    unsigned bits;
    IconImage image;
  };
  std::map<int, Chosen> by_side;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* entry = bytes + kHeaderBytes + i * kEntryBytes;
    const unsigned bits = Le(entry + 6, 2);
    const uint64_t length = Le(entry + 8, 4);
    const uint64_t offset = Le(entry + 12, 4);
    // The first test keeps the subtraction from wrapping: with size 100 and offset 90, a length of
    // 20 exceeds the 10 left and the entry is skipped.
    if (offset > size || length > size - offset) continue;
    const int side = PngSide(bytes + offset, static_cast<size_t>(length));
    if (side == 0) continue;
    const auto found = by_side.find(side);
    if (found != by_side.end() && found->second.bits >= bits) continue;
    by_side[side] = Chosen{
        bits, IconImage{side, std::string(reinterpret_cast<const char*>(bytes + offset),
                                          static_cast<size_t>(length))}};
  }
  std::vector<IconImage> images;
  for (auto& [side, chosen] : by_side) images.push_back(std::move(chosen.image));
  return images;
}

}  // namespace kd_common
