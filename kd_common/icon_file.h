// The images of an .ico file (an icon group with its images) that are stored as PNG, the form
// the launcher's own icon takes and the one a freedesktop.org icon theme can use as it is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kd_common {

struct IconImage {
  int side = 0;     // width and height in pixels, as the PNG's own header gives them
  std::string png;  // the PNG file, byte for byte as the .ico holds it
};

// The square PNG images of the icon file, one per size in ascending order; of two images of one
// size the one with more bits per pixel is kept (the first on a tie). Images stored as bitmaps,
// non-square ones, ones past kMaxIconSide and entries that reach past the end of the data are
// left out; data that is no icon file gives none.
std::vector<IconImage> icon_png_images(const void* data, size_t size);
inline constexpr int kMaxIconSide = 1024;

}  // namespace kd_common
