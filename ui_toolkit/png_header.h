// The PNG header check every canvas makes before its decoder sees the bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "ui_toolkit/canvas.h"

namespace ui {

// The width and height a PNG's header gives, read without decoding; false when bytes do not
// start like a PNG.
inline bool PngSize(const std::string& bytes, int64_t* width, int64_t* height) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Signature, IHDR length and type, then width and height (big-endian).
  constexpr size_t kHeaderBytes = 24;
  if (bytes.size() < kHeaderBytes) return false;
  if (memcmp(bytes.data(), kSignature, sizeof(kSignature)) != 0) return false;
  if (bytes.compare(12, 4, "IHDR") != 0) return false;
  auto big_endian32 = [&bytes](size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  *width = big_endian32(16);
  *height = big_endian32(20);
  return true;
}

// True when bytes start like a PNG whose header gives a size of at most kMaxImagePixels. The
// size is checked before decoding so that a hostile PNG cannot make the decoder allocate
// gigabytes.
inline bool PngHeaderAcceptable(const std::string& bytes) {
  int64_t width = 0;
  int64_t height = 0;
  // Each side first: two sides of 2^32 would overflow the product.
  return PngSize(bytes, &width, &height) && width > 0 && height > 0 &&
         width <= kMaxImagePixels && height <= kMaxImagePixels &&
         width * height <= kMaxImagePixels;
}

}  // namespace ui
