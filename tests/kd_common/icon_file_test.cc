// The PNG images of an .ico file: the launcher's own icon group and hand-made files.
#include "kd_common/icon_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kd_common/os/resource.h"
#include "support/platform.h"

namespace {

// A PNG head of the given size (signature and IHDR); the decoder reads no further.
std::string PngOf(uint32_t width, uint32_t height) {
  // The length is given because the head contains zero bytes. The 16 bytes are 8 of signature, 4
  // of chunk length and 4 of chunk name.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // PNG numbers are stored high byte first, so 256 becomes 00 00 01 00. The .ico fields built by
  // Le are the other way round.
  for (uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(value >> shift));
  return png + std::string("\x08\x06\0\0\0", 5) + "crc!";
}

// Low byte first, cut to the given number of bytes: Le(500, 2) is F4 01.
std::string Le(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

struct Image {
  std::string bytes;
  unsigned bits = 32;
  int64_t offset_shift = 0;  // moves the recorded offset away from where the bytes are
};

// An .ico file with a directory entry per image, the images following in order.
std::string IcoOf(const std::vector<Image>& images) {
  std::string ico = Le(0, 2) + Le(1, 2) + Le(static_cast<uint32_t>(images.size()), 2);
  // The images start after the 6-byte header and 16 bytes per entry, at 38 for two images.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const Image& image : images) {
    // The entry's width and height stay zero, so the side of an image can only be learnt from its
    // PNG head.
    ico += std::string(4, '\0') + Le(1, 2) + Le(image.bits, 2);
    ico += Le(static_cast<uint32_t>(image.bytes.size()), 4);
    // The shift changes only the recorded offset. The running one keeps following the real
    // positions, so later entries stay right.
    ico += Le(static_cast<uint32_t>(offset + image.offset_shift), 4);
    offset += static_cast<uint32_t>(image.bytes.size());
  }
  for (const Image& image : images) ico += image.bytes;
  return ico;
}

std::vector<int> Sides(const std::string& ico) {
  std::vector<int> sides;
  for (const kd_common::IconImage& image : kd_common::icon_png_images(ico.data(), ico.size()))
    sides.push_back(image.side);
  return sides;
}

TEST(IconPngImages, TheLaunchersIconGroupGivesEverySizeItHolds) {
  VELA_SKIP_ON_WINDOWS("the executable's icon group is the system's resource there");
  const kd_common::os::ResourceBytes icon =
      kd_common::os::find_icon_file(kd_common::os::kAppIconGroupId);
  ASSERT_NE(icon.data, nullptr);
  const std::vector<kd_common::IconImage> images = kd_common::icon_png_images(icon.data, icon.size);
  std::vector<int> sides;
  for (const kd_common::IconImage& image : images) {
    sides.push_back(image.side);
    // The first byte of a PNG signature is no letter, so the name starts at index 1.
    EXPECT_EQ(image.png.substr(1, 3), "PNG");
  }
  EXPECT_EQ(sides, (std::vector<int>{16, 20, 24, 30, 32, 36, 40, 48, 60, 64, 72, 96, 256}));
}

TEST(IconPngImages, KeepsOnlyWholeSquarePngImages) {
  // A 40-byte bitmap header for a 16 by 16 icon: its height is doubled to 32 because it counts the
  // mask below the picture.
  const std::string bitmap = Le(40, 4) + Le(16, 4) + Le(32, 4) + std::string(28, '\0');
  struct Case {
    const char* what;
    std::string ico;
    std::vector<int> sides;
  };
  // PngOf gives 33 bytes. Shifted by 8, the recorded range ends 8 bytes past the file; cut to 20,
  // the head ends after the width. A count of 500 would need 8000 bytes of entries.
  const Case cases[] = {
      {"two sizes, out of order", IcoOf({{PngOf(32, 32)}, {PngOf(16, 16)}}), {16, 32}},
      {"a bitmap image is left out", IcoOf({{bitmap}, {PngOf(48, 48)}}), {48}},
      {"a non-square image is left out", IcoOf({{PngOf(32, 16)}, {PngOf(24, 24)}}), {24}},
      {"past the largest side", IcoOf({{PngOf(2048, 2048)}}), {}},
      {"an image reaching past the end", IcoOf({{PngOf(16, 16), 32, 8}}), {}},
      {"an image cut short", IcoOf({{PngOf(16, 16).substr(0, 20)}}), {}},
      {"a cursor file", "\0\0\2\0" + IcoOf({{PngOf(16, 16)}}).substr(4), {}},
      {"more entries than bytes", IcoOf({}).substr(0, 4) + Le(500, 2), {}},
      {"no header", "\0\0", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sides(c.ico), c.sides) << c.what;
}

TEST(IconPngImages, OfOneSizeTheDeeperImageIsKept) {
  const std::string shallow = PngOf(16, 16) + "shallow";
  const std::string deep = PngOf(16, 16) + "deep";
  // The endings tell three images of one size apart. The 32-bit one replaces the 8-bit one before
  // it, and the later one of equal depth does not replace it, so "deep" remains.
  const std::string ico = IcoOf({{shallow, 8}, {deep, 32}, {PngOf(16, 16) + "tie", 32}});
  const std::vector<kd_common::IconImage> images =
      kd_common::icon_png_images(ico.data(), ico.size());
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].png, deep);
  EXPECT_TRUE(kd_common::icon_png_images(nullptr, 0).empty());
}

}  // namespace
