#include "ui_toolkit/icon_file.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "ui_toolkit/png_header.h"

namespace ui {
namespace {

// ICONDIR: reserved (0), type (1 for icons), count; then one 16-byte ICONDIRENTRY per image:
// width, height, colours, reserved, planes, bit count, size of the image's bytes, their offset.
constexpr size_t kDirectoryBytes = 6;
constexpr size_t kEntryBytes = 16;
constexpr size_t kEntrySizeAt = 8;
constexpr size_t kEntryOffsetAt = 12;
constexpr uint32_t kIconType = 1;

uint32_t LittleEndian(const std::string& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

}  // namespace

std::vector<IconImage> ReadIconFile(const std::string& bytes) {
  std::vector<IconImage> images;
  if (bytes.size() < kDirectoryBytes || LittleEndian(bytes, 0, 2) != 0 ||
      LittleEndian(bytes, 2, 2) != kIconType)
    return images;
  const size_t count = LittleEndian(bytes, 4, 2);
  // A count larger than the file has room for is cut to the entries that are there.
  const size_t room = (bytes.size() - kDirectoryBytes) / kEntryBytes;
  size_t taken = 0;
  for (size_t i = 0; i < count && i < room; ++i) {
    const size_t entry = kDirectoryBytes + i * kEntryBytes;
    const size_t size = LittleEndian(bytes, entry + kEntrySizeAt, 4);
    const size_t offset = LittleEndian(bytes, entry + kEntryOffsetAt, 4);
    if (size == 0 || offset > bytes.size() || size > bytes.size() - offset) continue;
    if (size > bytes.size() - taken) continue;
    std::string png = bytes.substr(offset, size);
    int64_t width = 0, height = 0;
    if (!PngHeaderAcceptable(png) || !PngSize(png, &width, &height)) continue;
    taken += size;
    images.push_back(
        IconImage{static_cast<int>(width), static_cast<int>(height), std::move(png)});
  }
  return images;
}

}  // namespace ui
