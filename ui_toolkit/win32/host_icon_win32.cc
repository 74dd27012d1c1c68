// Window icons from the bytes of an .ico or PNG file, read by our own bounded parser rather
// than from a path the system would open itself.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ui_toolkit/win32/canvas_gdiplus.h"
#include "ui_toolkit/win32/host_window_win32.h"
#include "ui_toolkit/png_header.h"

namespace ui {
namespace {

// ICONDIR: reserved (0), type (1 for icons), count; then 16-byte entries.
constexpr size_t kIconDirBytes = 6;
constexpr size_t kIconEntryBytes = 16;
// The version CreateIconFromResourceEx wants for 32-bit icons.
constexpr DWORD kIconFormatVersion = 0x00030000;

uint32_t LittleEndian(const std::string& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

bool IsIco(const std::string& bytes) {
  return bytes.size() >= kIconDirBytes && LittleEndian(bytes, 0, 2) == 0 &&
         LittleEndian(bytes, 2, 2) == 1 && LittleEndian(bytes, 4, 2) > 0;
}

// The image of the entry nearest size: the smallest at least that large, else the largest;
// of equal sizes the one with more colours. Null when the directory or every entry is broken.
HICON IconFromIco(const std::string& bytes, int size) {
  const size_t count = LittleEndian(bytes, 4, 2);
  if (bytes.size() < kIconDirBytes + count * kIconEntryBytes) return nullptr;
  size_t best_offset = 0, best_bytes = 0;
  int best_side = 0, best_bits = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = kIconDirBytes + i * kIconEntryBytes;
    int side = static_cast<unsigned char>(bytes[entry]);
    if (side == 0) side = 256;  // a byte cannot say 256
    const int bits = static_cast<int>(LittleEndian(bytes, entry + 6, 2));
    const size_t image_bytes = LittleEndian(bytes, entry + 8, 4);
    const size_t offset = LittleEndian(bytes, entry + 12, 4);
    if (image_bytes == 0 || offset > bytes.size() || image_bytes > bytes.size() - offset) continue;
    bool better = best_bytes == 0;
    if (!better && side != best_side) {
      const bool fits = side >= size, best_fits = best_side >= size;
      better = fits != best_fits ? fits : (fits ? side < best_side : side > best_side);
    } else if (!better) {
      better = bits > best_bits;
    }
    if (better) {
      best_offset = offset, best_bytes = image_bytes, best_side = side, best_bits = bits;
    }
  }
  if (best_bytes == 0) return nullptr;
  // The entry's data (a DIB or, since Vista, a PNG) is what an icon resource holds.
  auto* data = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data() + best_offset));
  return CreateIconFromResourceEx(data, static_cast<DWORD>(best_bytes), TRUE, kIconFormatVersion,
                                  size, size, LR_DEFAULTCOLOR);
}

HICON IconFromPng(const std::string& bytes) {
  std::unique_ptr<Image> image = GdiplusDecodePng(bytes);
  if (!image) return nullptr;
  const auto& picture = static_cast<const GdiplusImage&>(*image);
  std::unique_ptr<Gdiplus::Bitmap> bitmap = picture.View(0, 0, picture.width(), picture.height());
  HICON icon = nullptr;
  if (!bitmap || bitmap->GetHICON(&icon) != Gdiplus::Ok) return nullptr;
  return icon;
}

}  // namespace

HICON IconFromFileBytes(const std::string& bytes, int size) {
  if (IsIco(bytes)) return IconFromIco(bytes, size);
  if (PngHeaderAcceptable(bytes)) return IconFromPng(bytes);
  return nullptr;
}

}  // namespace ui
