// The GDI+ canvas against the rules the cairo canvas keeps (canvas_cairo_test.cc): the same
// pictures must come out on both platforms. Only the portable entry points are used, so the
// file builds everywhere; off Windows every case is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kd_common/os/file_io.h"
#include "ui_toolkit/canvas.h"
#include "ui_toolkit/raster_image.h"
#ifdef _WIN32
#include "ui_toolkit/win32/canvas_gdiplus.h"
#endif

namespace ui {
namespace {

// Draws through the portable canvas functions into offscreen images and checks the pixels that
// come out. Painted supplies the target image, MakePng sends source pictures through a PNG file
// and the decoder, and InkOf reduces drawn text to a pixel count and a bounding box. Exact colours
// are compared where the result is fixed, while text is held to ranges, since glyph shapes depend
// on the font. The fixtures skip their tests off Windows, and tests that call Windows-only
// functions also guard those calls with the preprocessor.
constexpr const char* kNotWindows = "GDI+ draws on Windows only; canvas_cairo_test.cc covers cairo";

// Pixels are 0xAARRGGBB. These colours are opaque, so their plain and premultiplied forms are
// equal and can be compared directly with PixelAt.
constexpr uint32_t kGreen = 0xff00ff00;
constexpr uint32_t kRed = 0xffff0000;
constexpr uint32_t kBlue = 0xff0000ff;
constexpr uint32_t kBlack = 0xff000000;

uint32_t Alpha(uint32_t pixel) { return pixel >> 24; }

class CanvasWin32 : public ::testing::Test {
 protected:
  // A skip issued in SetUp keeps the test body from running, so the bodies need no platform check
  // of their own unless they name a Windows-only function.
  void SetUp() override {
#ifndef _WIN32
    GTEST_SKIP() << kNotWindows;
#endif
  }
};

// Returns null when no image could be made, and paint is then not called. Callers must check the
// result before reading pixels or values that paint was to fill in.
std::unique_ptr<RasterImage> Painted(int width, int height,
                                     const std::function<void(Canvas&)>& paint) {
  std::unique_ptr<RasterImage> image = NewRasterImage(width, height);
  if (image) PaintRaster(image.get(), paint);
  return image;
}

std::string ReadBack(const std::string& path) {
  std::string bytes;
  kd_common::os::read_file(path, &bytes);
  return bytes;
}

// A picture made the way skins arrive: painted, written as PNG, decoded again.
std::unique_ptr<Image> MakePng(int width, int height, const std::function<void(Canvas&)>& paint) {
  // Each call overwrites the same file. The bytes are read back before returning, so a picture
  // made earlier does not depend on what the file holds now.
  const std::string path = ::testing::TempDir() + "/canvas_gdiplus_source.png";
  EXPECT_TRUE(RenderToPng(width, height, paint, path));
  return DecodePng(ReadBack(path));
}

// 6x6: a green frame two pixels wide around a red 2x2 middle.
std::unique_ptr<Image> FramedPicture() {
  return MakePng(6, 6, [](Canvas& canvas) {
    canvas.FillRect({0, 0, 6, 6}, kGreen);
    canvas.FillRect({2, 2, 4, 4}, kRed);
  });
}

// 4x2: blue left half, red right half.
std::unique_ptr<Image> TwoHalves() {
  return MakePng(4, 2, [](Canvas& canvas) {
    canvas.FillRect({0, 0, 2, 2}, kBlue);
    canvas.FillRect({2, 0, 4, 2}, kRed);
  });
}

struct Probe {
  int x, y;
  uint32_t pixel;
};

// picture is a function and not a ready image, so the drawing and decoding happen inside the test
// and not while the cases are being registered; it also keeps the case copyable, which a
// unique_ptr member would prevent. An empty source stands for the whole image, and an empty corner
// for a plain stretch. A probe of 0 expects an untouched, transparent pixel.
struct ImageCase {
  const char* name;
  std::unique_ptr<Image> (*picture)();
  Rect dest, source, corner;
  std::vector<Probe> probes;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// raw bytes.
void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class DrawImageWin32 : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
#ifndef _WIN32
    GTEST_SKIP() << kNotWindows;
#endif
  }
};

TEST_P(DrawImageWin32, PutsTheRightSourcePixelsWhereTheyBelong) {
  const ImageCase& c = GetParam();
  std::unique_ptr<Image> picture = c.picture();
  ASSERT_TRUE(picture);
  std::unique_ptr<RasterImage> target = Painted(
      30, 30, [&](Canvas& canvas) { canvas.DrawImage(*picture, c.dest, c.source, c.corner, 255); });
  ASSERT_TRUE(target);
  for (const Probe& probe : c.probes) {
    EXPECT_EQ(probe.pixel, target->PixelAt(probe.x, probe.y))
        << c.name << " at (" << probe.x << ", " << probe.y << ")";
  }
}

// Without a corner the 6x6 picture grows five times, so its frame is 10 pixels wide and (7, 7) is
// green. With a corner of 2 the frame keeps its width: red runs from 2 to 27, and 28 is green
// again. At the offset 7..29 by 11..29, red starts at 7 + 2 = 9 and 11 + 2 = 13 and ends before 29
// - 2 = 27. A 3x3 destination cannot hold two corners of 2, yet nothing may spill to (3, 3). A
// source reaching to 100 is cut to the picture's width of 4, so the destination is red up to its
// edge.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawImageWin32,
    ::testing::Values(
        ImageCase{"no corner",
                  FramedPicture,
                  {0, 0, 30, 30},
                  {},
                  {},
                  {{3, 3, kGreen}, {7, 7, kGreen}, {15, 15, kRed}}},
        ImageCase{"corner",
                  FramedPicture,
                  {0, 0, 30, 30},
                  {},
                  {2, 2, 2, 2},
                  {{0, 0, kGreen},
                   {1, 1, kGreen},
                   {28, 28, kGreen},
                   {29, 0, kGreen},
                   {15, 1, kGreen},
                   {1, 15, kGreen},
                   {2, 2, kRed},
                   {3, 3, kRed},
                   {27, 27, kRed},
                   {15, 15, kRed}}},
        ImageCase{"corner larger than dest",
                  FramedPicture,
                  {0, 0, 3, 3},
                  {},
                  {2, 2, 2, 2},
                  {{0, 0, kGreen}, {2, 2, kGreen}, {3, 3, 0}}},
        // Stretched parts at an offset: every row and column of the destination is covered
        // (scaling straight onto the target leaves out a row under Wine).
        ImageCase{"corner at an offset",
                  FramedPicture,
                  {7, 11, 29, 29},
                  {},
                  {2, 2, 2, 2},
                  {{7, 11, kGreen},
                   {7, 13, kGreen},
                   {8, 13, kGreen},
                   {9, 13, kRed},
                   {18, 13, kRed},
                   {26, 13, kRed},
                   {27, 13, kGreen},
                   {28, 28, kGreen},
                   {29, 28, 0},
                   {6, 20, 0}}},
        ImageCase{"whole image",
                  TwoHalves,
                  {0, 0, 20, 10},
                  {},
                  {},
                  {{0, 0, kBlue}, {6, 5, kBlue}, {14, 5, kRed}, {19, 9, kRed}, {20, 0, 0}}},
        ImageCase{"source cut",
                  TwoHalves,
                  {0, 0, 20, 10},
                  {2, 0, 4, 2},
                  {},
                  {{0, 0, kRed}, {10, 5, kRed}, {19, 9, kRed}}},
        ImageCase{"source beyond the image",
                  TwoHalves,
                  {0, 0, 20, 10},
                  {2, 0, 100, 2},
                  {},
                  {{0, 0, kRed}, {19, 9, kRed}}},
        ImageCase{"offset dest",
                  TwoHalves,
                  {10, 10, 14, 12},
                  {},
                  {},
                  {{9, 10, 0}, {10, 10, kBlue}, {13, 11, kRed}, {14, 11, 0}}}),
    [](const ::testing::TestParamInfo<ImageCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so the spaces
      // have to go.
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

struct ScaleCase {
  std::vector<uint32_t> source;
  int dest_width;
  std::vector<uint32_t> expected;
};

// Along one row: bilinear between pixel centres when enlarging, area averages when shrinking,
// premultiplied colour staying premultiplied.
TEST_F(CanvasWin32, ScalePixelsSamplesAsCairo) {
#ifdef _WIN32
  constexpr uint32_t kClear = 0;
  // Going from 4 to 20 pixels, the centre of pixel 8 lies at 8.5 / 5 - 0.5 = 1.2, so it takes 0.8
  // of blue pixel 1 and 0.2 of red pixel 2: 0xff3300cc. Going from 4 to 3, the middle pixel covers
  // 1.33 to 2.67, half blue and half red. Clear and white average to 0x80 in every channel, colour
  // included, because the values are premultiplied.
  const ScaleCase cases[] = {
      {{kBlue, kBlue, kRed, kRed},
       20,
       {kBlue, kBlue, kBlue, kBlue, kBlue, kBlue, kBlue, kBlue, 0xff3300cc, 0xff660099,
        0xff990066, 0xffcc0033, kRed, kRed, kRed, kRed, kRed, kRed, kRed, kRed}},
      {{kBlue, kBlue, kRed, kRed}, 2, {kBlue, kRed}},
      {{kBlue, kBlue, kRed, kRed}, 3, {kBlue, 0xff800080, kRed}},
      {{kClear, 0xffffffff}, 1, {0x80808080}},
      {{kGreen}, 3, {kGreen, kGreen, kGreen}},
  };
  for (const ScaleCase& c : cases) {
    // The filler matches no expected value, so a pixel that ScalePixels leaves unwritten fails the
    // comparison.
    std::vector<uint32_t> dest(static_cast<size_t>(c.dest_width), 0x12345678);
    ScalePixels(c.source.data(), static_cast<int>(c.source.size()),
                static_cast<int>(c.source.size()), 1, dest.data(), c.dest_width, 1);
    for (int x = 0; x < c.dest_width; ++x) {
      // Channels are compared one by one, since a rounding difference of 1 in a high byte would be
      // huge in the whole word. The shift binds tighter than the mask.
      for (int shift : {0, 8, 16, 24}) {
        EXPECT_NEAR(c.expected[x] >> shift & 0xff, dest[x] >> shift & 0xff, 1)
            << c.source.size() << " to " << c.dest_width << " at " << x << ", bits " << shift;
      }
    }
  }
#endif
}

// The picture is opaque and drawn at its own size, so the alpha that arrives is the fade itself,
// within one step of rounding.
TEST_F(CanvasWin32, FadeScalesAlpha) {
  std::unique_ptr<Image> picture = TwoHalves();
  ASSERT_TRUE(picture);
  for (uint8_t fade : {uint8_t{255}, uint8_t{128}, uint8_t{0}}) {
    std::unique_ptr<RasterImage> target = Painted(4, 2, [&](Canvas& canvas) {
      canvas.DrawImage(*picture, {0, 0, 4, 2}, {}, {}, fade);
    });
    ASSERT_TRUE(target);
    EXPECT_NEAR(fade, Alpha(target->PixelAt(3, 1)), 1) << "fade " << int{fade};
  }
}

TEST_F(CanvasWin32, FillRectFillsInsideAndBlendsAlpha) {
  std::unique_ptr<RasterImage> target = Painted(10, 10, [](Canvas& canvas) {
    canvas.FillRect({2, 2, 5, 5}, kBlue);
    canvas.FillRect({6, 6, 8, 8}, 0x80ffffff);
  });
  ASSERT_TRUE(target);
  EXPECT_EQ(kBlue, target->PixelAt(2, 2));
  EXPECT_EQ(kBlue, target->PixelAt(4, 4));
  EXPECT_EQ(0u, target->PixelAt(5, 5));  // right and bottom are outside
  EXPECT_EQ(0u, target->PixelAt(1, 2));
  EXPECT_NEAR(0x80, Alpha(target->PixelAt(6, 6)), 1);
  // White has equal channels, so once premultiplied its red must equal its alpha exactly,
  // whichever way the alpha was rounded.
  EXPECT_EQ(target->PixelAt(6, 6) >> 16 & 0xff, Alpha(target->PixelAt(6, 6)))
      << "colour is stored premultiplied";
}

TEST_F(CanvasWin32, ClipLimitsDrawingUntilPopped) {
  std::unique_ptr<RasterImage> target = Painted(10, 10, [](Canvas& canvas) {
    canvas.PushClip({0, 0, 5, 5});
    canvas.PushClip({2, 2, 10, 10});  // intersected: 2..5
    canvas.FillRect({0, 0, 10, 10}, kRed);
    canvas.PopClip();
    // One pop brings back the outer clip, 0..5, so the blue row reaches x 4 and stops before 5.
    // The green row further down shows that the extra pop left the canvas usable and unclipped.
    canvas.FillRect({0, 0, 10, 1}, kBlue);
    canvas.PopClip();
    canvas.PopClip();  // unbalanced: ignored
    canvas.FillRect({0, 9, 10, 10}, kGreen);
  });
  ASSERT_TRUE(target);
  EXPECT_EQ(kRed, target->PixelAt(2, 2));
  EXPECT_EQ(kRed, target->PixelAt(4, 4));
  EXPECT_EQ(0u, target->PixelAt(1, 1));
  EXPECT_EQ(0u, target->PixelAt(5, 5));
  EXPECT_EQ(kBlue, target->PixelAt(4, 0));
  EXPECT_EQ(0u, target->PixelAt(5, 0));
  EXPECT_EQ(kGreen, target->PixelAt(9, 9));
}

// The box around every pixel with ink.
struct Ink {
  int count = 0;
  // Starts inside out, so the first inked pixel replaces all four edges. With no ink it stays that
  // way, so check count before relying on the box.
  Rect box{1 << 20, 1 << 20, -1, -1};
};

// Any nonzero alpha counts as ink, faint glyph edges included. The box is in image coordinates,
// not relative to area, and x + 1 and y + 1 make its right and bottom exclusive.
Ink InkOf(const RasterImage& image, const Rect& area) {
  Ink ink;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (Alpha(image.PixelAt(x, y)) == 0) continue;
      ++ink.count;
      ink.box = {std::min(ink.box.left, x), std::min(ink.box.top, y),
                 std::max(ink.box.right, x + 1), std::max(ink.box.bottom, y + 1)};
    }
  }
  return ink;
}

// The target starts transparent, so whatever has alpha was put there by the text. If no image
// could be made, the empty Ink fails the callers' count checks.
Ink DrawnText(const std::string& text, const FontSpec& font, unsigned align, int width = 200,
              int height = 60) {
  std::unique_ptr<RasterImage> target = Painted(width, height, [&](Canvas& canvas) {
    canvas.DrawTextIn(text, {0, 0, width, height}, font, kBlack, align);
  });
  return target ? InkOf(*target, {0, 0, width, height}) : Ink();
}

FontSpec Font(const char* face, int size = 16) {
  FontSpec font;
  font.face = face;
  font.size = size;
  return font;
}

class CjkFaceWin32 : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
#ifndef _WIN32
    GTEST_SKIP() << kNotWindows;
#endif
  }
};

// Under Wine the names resolve through scripts/win32/wine-fonts.reg to WenQuanYi Micro Hei.
TEST_P(CjkFaceWin32, DrawsChineseWithACjkFont) {
#ifdef _WIN32
  const std::string family = ResolvedFontFamily(Font(GetParam()));
  // Family names come back in the user's language where the font has one.
  EXPECT_TRUE(family == "Microsoft YaHei" || family == "微软雅黑" ||
              family == "WenQuanYi Micro Hei" || family == "文泉驿微米黑" || family == "SimSun")
      << GetParam() << " -> " << family;
#endif
  EXPECT_GT(DrawnText("微软雅黑测试", Font(GetParam()), kAlignLeft).count, 100);
}

// "No Such Face" names no font on the accepted list, so it must end up at one of the listed
// Chinese-capable families as well.
INSTANTIATE_TEST_SUITE_P(Faces, CjkFaceWin32,
                         ::testing::Values("微软雅黑", "Microsoft YaHei", "No Such Face", ""));

struct AlignCase {
  unsigned align;
  int left_min, left_max;  // where the ink's left edge may be
  int top_min, top_max;    // and its top edge
};

class TextAlignWin32 : public ::testing::TestWithParam<AlignCase> {
 protected:
  void SetUp() override {
#ifndef _WIN32
    GTEST_SKIP() << kNotWindows;
#endif
  }
};

// The top left edge of the ink is enough to tell the alignments apart. For text of about 25x12 in
// 200x60, centring puts the left edge near (200 - 25) / 2 = 87, right alignment near 175, vertical
// centring the top near 24 and bottom alignment near 48. The ranges leave room for font
// differences.
TEST_P(TextAlignWin32, PlacesInkInTheRectangle) {
  Ink ink = DrawnText("Hg", Font("Microsoft YaHei", 16), GetParam().align);
  ASSERT_GT(ink.count, 0);
  EXPECT_GE(ink.box.left, GetParam().left_min);
  EXPECT_LE(ink.box.left, GetParam().left_max);
  EXPECT_GE(ink.box.top, GetParam().top_min);
  EXPECT_LE(ink.box.top, GetParam().top_max);
}

// 200x60 rectangle, text about 25 pixels wide and 12 high; the bounds of the cairo test.
INSTANTIATE_TEST_SUITE_P(
    Bits, TextAlignWin32,
    ::testing::Values(AlignCase{kAlignLeft, 0, 4, 0, 8}, AlignCase{kAlignCenter, 80, 100, 0, 8},
                      AlignCase{kAlignRight, 160, 190, 0, 8},
                      AlignCase{kAlignVCenter, 0, 4, 18, 30},
                      AlignCase{kAlignBottom | kAlignRight, 160, 190, 38, 56}));

TEST_F(CanvasWin32, TextWrapsOnlyWithWordBreak) {
  const std::string text = "one two three four five six seven eight nine ten eleven twelve";
  FontSpec font = Font("Microsoft YaHei", 14);
  Ink one_line = DrawnText(text, font, kAlignLeft, 120, 200);
  Ink wrapped = DrawnText(text, font, kWordBreak, 120, 200);
  EXPECT_LT(one_line.box.bottom, 25);
  EXPECT_GT(wrapped.box.bottom, 50);
  int single = 0, several = 0;
  // The one-pixel image serves only to obtain a canvas for measuring. If it could not be made,
  // both heights stay 0 and the check on single fails.
  Painted(1, 1, [&](Canvas& canvas) {
    single = canvas.MeasureTextHeight("one", 120, font);
    several = canvas.MeasureTextHeight(text, 120, font);
  });
  EXPECT_GT(single, 10);
  EXPECT_GT(several, 3 * single) << "at least four lines";
}

TEST_F(CanvasWin32, TooLongALineEndsInAnEllipsisInsideTheRectangle) {
  const FontSpec font = Font("Microsoft YaHei", 14);
  const std::string text = "a line far too long for the rectangle it is drawn in";
  // Drawn into 120 of 200 pixels: nothing may cross into the 80 on the right, and the line is
  // cut short with its ellipsis rather than just clipped at the edge.
  std::unique_ptr<RasterImage> target = Painted(200, 30, [&](Canvas& canvas) {
    canvas.DrawTextIn(text, {0, 0, 120, 30}, font, kBlack, kAlignLeft);
  });
  ASSERT_TRUE(target);
  EXPECT_EQ(0, InkOf(*target, {120, 0, 200, 30}).count);
  const Ink ink = InkOf(*target, {0, 0, 120, 30});
  EXPECT_GT(ink.box.right, 100) << "the ellipsis ends the line near the edge";
  // For comparison, the rectangle is 200 wide but the clip ends at 120, so the text is simply cut
  // there and any ellipsis would fall outside the clip. A different ink count in the same 120
  // pixels shows that the first drawing ended its line in another way.
  std::unique_ptr<RasterImage> clipped = Painted(200, 30, [&](Canvas& canvas) {
    canvas.PushClip({0, 0, 120, 30});
    canvas.DrawTextIn(text, {0, 0, 200, 30}, font, kBlack, kAlignLeft);
    canvas.PopClip();
  });
  ASSERT_TRUE(clipped);
  EXPECT_NE(ink.count, InkOf(*clipped, {0, 0, 120, 30}).count)
      << "the end of the line differs from the same text merely clipped";
}

TEST_F(CanvasWin32, BoldUnderlineAndItalicChangeTheInk) {
  FontSpec plain = Font("Microsoft YaHei", 16);
  const Ink plain_ink = DrawnText("Hello", plain, kAlignLeft);
  FontSpec bold = plain;
  bold.bold = true;
  FontSpec underline = plain;
  underline.underline = true;
  EXPECT_GT(DrawnText("Hello", bold, kAlignLeft).count, plain_ink.count);
  const Ink underlined = DrawnText("Hello", underline, kAlignLeft);
  EXPECT_GT(underlined.count, plain_ink.count);
  // "Hello" has no letters reaching below the baseline, so only the underline can push the bottom
  // of the box down.
  EXPECT_GT(underlined.box.bottom, plain_ink.box.bottom) << "the line is below the letters";
}

TEST_F(CanvasWin32, UnderlinesEveryWrappedLine) {
  FontSpec font = Font("Microsoft YaHei", 14);
  font.underline = true;
  std::unique_ptr<RasterImage> target = Painted(100, 120, [&](Canvas& canvas) {
    canvas.DrawTextIn("alpha beta gamma delta", {0, 0, 100, 120}, font, kBlack, kWordBreak);
  });
  ASSERT_TRUE(target);
  // A row inked across most of the width is an underline; count the separate runs of them.
  int underlines = 0;
  bool previous = false;
  for (int y = 0; y < 120; ++y) {
    // Each row is measured by itself. Only a change from a row below 25 inked pixels to one at or
    // above it adds to the count, so an underline several rows thick counts once.
    const bool line = InkOf(*target, {0, y, 100, y + 1}).count >= 25;
    if (line && !previous) ++underlines;
    previous = line;
  }
  EXPECT_GE(underlines, 2);
}

TEST_F(CanvasWin32, InvalidUtf8AndHugeTextDrawWithoutFailing) {
  // These are bytes that cannot start a character along with a cut-off sequence, a string with a
  // zero byte inside, a three-byte character missing its last byte, and 200 KiB on one line. The
  // explicit length 3 is needed, as the literal alone would end at the zero byte. Every one must
  // still leave some ink.
  const std::string cases[] = {std::string("\xff\xfe abc \xc3"), std::string("a\0b", 3),
                               std::string("\xe5\xbe"), std::string(200 * 1024, 'x')};
  for (const std::string& text : cases) {
    EXPECT_GT(DrawnText(text, Font("Microsoft YaHei"), kAlignLeft).count, 0)
        << "text of " << text.size() << " bytes";
  }
}

TEST_F(CanvasWin32, DecodePngRefusesWhatIsNoAcceptablePng) {
  const std::string path = ::testing::TempDir() + "/canvas_gdiplus_decode.png";
  ASSERT_TRUE(RenderToPng(
      8, 8, [](Canvas& canvas) { canvas.FillRect({0, 0, 8, 8}, kRed); }, path));
  const std::string png = ReadBack(path);
  std::unique_ptr<Image> decoded = DecodePng(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(8, decoded->width());
  EXPECT_EQ(8, decoded->height());

  std::string huge = png;  // 5000 x 5000 is above kMaxImagePixels
  // In a PNG the width is at byte 16 and the height at byte 20, after the 8-byte signature and the
  // header chunk's length and type. Both are big-endian, so 0x1388 is 5000. The casts are needed
  // because 0x88 does not fit a signed char without narrowing.
  const char big[] = {0, 0, 0x13, static_cast<char>(0x88), 0, 0, 0x13, static_cast<char>(0x88)};
  huge.replace(16, 8, big, 8);
  std::string zero = png;
  zero.replace(16, 4, std::string(4, '\0'));
  // Besides plain text and the altered sizes, the list holds a bare signature, a file cut in half
  // and a signature followed by junk, so recognising the first bytes is not enough to accept a
  // file.
  const std::string refused[] = {"",
                                 "hello, world",
                                 "<svg/>",
                                 png.substr(0, 8),
                                 png.substr(0, png.size() / 2),
                                 huge,
                                 zero,
                                 "\x89PNG\r\n\x1a\n" + std::string(100, 'z')};
  for (const std::string& bytes : refused) {
    EXPECT_FALSE(DecodePng(bytes)) << "bytes: " << bytes.size();
  }
}

TEST_F(CanvasWin32, RenderToPngKeepsAlphaAndFailsWhereItCannotWrite) {
  const std::string path = ::testing::TempDir() + "/canvas_gdiplus_render.png";
  ASSERT_TRUE(RenderToPng(
      12, 7,
      [](Canvas& canvas) {
        canvas.FillRect({0, 0, 6, 7}, kBlue);
        canvas.FillRect({6, 0, 12, 1}, 0x80ff0000);
      },
      path));
  std::unique_ptr<Image> image = DecodePng(ReadBack(path));
  ASSERT_TRUE(image);
  // PixelAt belongs to RasterImage, so this cast relies on DecodePng returning that type; it is
  // not checked at run time.
  const auto& picture = static_cast<const RasterImage&>(*image);
  EXPECT_EQ(12, picture.width());
  EXPECT_EQ(kBlue, picture.PixelAt(5, 6));
  EXPECT_EQ(0u, picture.PixelAt(6, 1));  // transparent where nothing was painted
  // Written unpremultiplied and read back premultiplied: the same half-transparent red.
  EXPECT_NEAR(0x80, Alpha(picture.PixelAt(6, 0)), 1);
  // The fill's red was 0xff at half alpha, so premultiplied it reads back as about 0x80. A value
  // near 0xff would mean the decoder had skipped that step.
  EXPECT_NEAR(0x80, picture.PixelAt(6, 0) >> 16 & 0xff, 1);

  EXPECT_FALSE(RenderToPng(
      4, 4, [](Canvas&) {}, ::testing::TempDir() + "/missing/dir/x.png"));
  EXPECT_FALSE(RenderToPng(
      0, 4, [](Canvas&) {}, path));
  // The path was written to successfully above, so here the size is the reason to refuse: 32768 x
  // 32768 is 2^30 pixels, far more than the 25 million already over the image limit.
  EXPECT_FALSE(RenderToPng(
      1 << 15, 1 << 15, [](Canvas&) {}, path));
}

}  // namespace
}  // namespace ui
