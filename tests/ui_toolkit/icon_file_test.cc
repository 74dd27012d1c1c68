// The .ico reader over a table of files: well-formed ones, and broken directories that must give
// the images that are sound and nothing else.
#include "ui_toolkit/icon_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ui {
namespace {

// The start of a PNG: signature, then the IHDR chunk's length, type, width and height. The
// reader looks no further.
std::string PngHeader(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t side : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>(side >> shift));
  return png + std::string(8, '\0');
}

// A BITMAPINFOHEADER's first bytes, as the older entries start.
const std::string kBitmap = std::string("\x28\0\0\0", 4) + std::string(36, '\0');

void PutLe(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

struct Entry {
  std::string image;
  int64_t offset = -1;  // -1: right after the images before it
  int64_t size = -1;    // -1: the image's size
};

// An icon file: directory (type, count) and the entries' images after it.
std::string IcoFile(const std::vector<Entry>& entries, uint32_t type = 1, int count = -1) {
  std::string directory;
  PutLe(&directory, 0, 2);
  PutLe(&directory, type, 2);
  PutLe(&directory, count < 0 ? static_cast<uint32_t>(entries.size()) : count, 2);
  std::string images;
  size_t next = 6 + 16 * entries.size();
  for (const Entry& entry : entries) {
    directory += std::string("\x10\x10\0\0\x01\0\x20\0", 8);
    PutLe(&directory, static_cast<uint32_t>(entry.size < 0 ? entry.image.size() : entry.size), 4);
    PutLe(&directory, static_cast<uint32_t>(entry.offset < 0 ? next : entry.offset), 4);
    images += entry.image;
    next += entry.image.size();
  }
  return directory + images;
}

struct IcoCase {
  const char* name;
  std::string bytes;
  std::vector<std::pair<int, int>> sizes;  // of the images read, in order
};

void PrintTo(const IcoCase& c, std::ostream* out) { *out << c.name; }

class ReadIconFileTest : public ::testing::TestWithParam<IcoCase> {};

TEST_P(ReadIconFileTest, GivesTheSoundPngImagesInDirectoryOrder) {
  const IcoCase& c = GetParam();
  const std::vector<IconImage> images = ReadIconFile(c.bytes);
  std::vector<std::pair<int, int>> sizes;
  size_t bytes = 0;
  for (const IconImage& image : images) {
    sizes.emplace_back(image.width, image.height);
    EXPECT_EQ(image.png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    bytes += image.png.size();
  }
  EXPECT_EQ(sizes, c.sizes);
  EXPECT_LE(bytes, c.bytes.size());
}

const std::string k16 = PngHeader(16, 16);
const std::string k32 = PngHeader(32, 32);

INSTANTIATE_TEST_SUITE_P(
    Files, ReadIconFileTest,
    ::testing::Values(
        IcoCase{"SeveralSizes", IcoFile({{k16}, {k32}, {PngHeader(256, 256)}}),
                {{16, 16}, {32, 32}, {256, 256}}},
        IcoCase{"SizesFromThePngNotTheDirectory", IcoFile({{PngHeader(48, 40)}}), {{48, 40}}},
        IcoCase{"BitmapEntriesAreLeftOut", IcoFile({{kBitmap}, {k32}}), {{32, 32}}},
        IcoCase{"EntryPastTheEnd", IcoFile({{k16, 4000}, {k32}}), {{32, 32}}},
        IcoCase{"EntryLongerThanTheFile", IcoFile({{k16, -1, 1 << 20}, {k32}}), {{32, 32}}},
        IcoCase{"EmptyEntry", IcoFile({{k16, -1, 0}, {k32}}), {{32, 32}}},
        IcoCase{"CutPng", IcoFile({{k16.substr(0, 20)}, {k32}}), {{32, 32}}},
        IcoCase{"PngTooLarge", IcoFile({{PngHeader(100000, 100000)}, {k16}}), {{16, 16}}},
        IcoCase{"PngWithoutSize", IcoFile({{PngHeader(0, 16)}, {k16}}), {{16, 16}}},
        IcoCase{"CountBeyondTheDirectory", IcoFile({{k16}}, 1, 60000), {{16, 16}}},
        IcoCase{"CountBelowTheDirectory", IcoFile({{k16}, {k32}}, 1, 1), {{16, 16}}},
        IcoCase{"NoEntries", IcoFile({}), {}},
        IcoCase{"CursorFile", IcoFile({{k16}}, 2), {}},
        IcoCase{"BarePng", k16, {}},
        IcoCase{"CutDirectory", IcoFile({{k16}}).substr(0, 5), {}},
        IcoCase{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<IcoCase>& info) { return std::string(info.param.name); });

// A directory naming one image many times: together the images it gives are never larger than
// the file, however many entries name it.
TEST(ReadIconFile, ImagesNamedManyTimesNeverOutgrowTheFile) {
  const int64_t kEntries = 2000;
  const int64_t png_size = static_cast<int64_t>(k16.size());
  std::vector<Entry> entries(kEntries, Entry{"", 6 + 16 * kEntries, png_size});
  entries[0].image = k16;
  const std::string file = IcoFile(entries);
  const std::vector<IconImage> images = ReadIconFile(file);
  ASSERT_FALSE(images.empty());
  EXPECT_LE(images.size() * k16.size(), file.size());
  EXPECT_GT((images.size() + 1) * k16.size(), file.size());
}

}  // namespace
}  // namespace ui
