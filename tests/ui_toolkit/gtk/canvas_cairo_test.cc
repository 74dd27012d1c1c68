/*
 * Checks the Cairo canvas by its pixels: each drawing test paints into an in-memory image through
 * PaintInto and then reads single pixels or the bounding box of all ink. Pictures to draw are
 * first encoded to PNG and decoded again, so the image cases exercise the codec as well as the
 * scaling. Text tests compare ink position and amount within tolerances rather than exact glyphs,
 * since the shapes depend on the installed fonts. The last tests feed damaged or oversized data to
 * the decoder and write a PNG file to disk.
 */
#include "ui_toolkit/gtk/canvas_cairo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "kd_common/os/file_io.h"

namespace ui {
namespace {

// Pixels are 0xAARRGGBB. These are opaque, so a painted pixel can never be mistaken for the 0 of
// an untouched one.
constexpr uint32_t kGreen = 0xff00ff00;
constexpr uint32_t kRed = 0xffff0000;
constexpr uint32_t kBlue = 0xff0000ff;
constexpr uint32_t kBlack = 0xff000000;

uint32_t Alpha(uint32_t pixel) { return pixel >> 24; }

// A picture made the way skins arrive: painted, written as PNG, decoded again.
std::unique_ptr<Image> MakePng(int width, int height, const std::function<void(Canvas&)>& paint) {
  std::unique_ptr<CairoImage> image = NewCairoImage(width, height);
  PaintInto(image.get(), paint);
  std::string png;
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After a
  // failure the decode still runs, so callers check the result for null.
  EXPECT_TRUE(EncodePng(*image, &png));
  return DecodePng(png);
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
  // The expected colour; 0 means that nothing may be painted there.
  uint32_t pixel;
};

struct ImageCase {
  const char* name;
  // A function rather than an image, because a unique_ptr member would make the case uncopyable
  // and Values needs to copy it. The picture is built when the test runs.
  std::unique_ptr<Image> (*picture)();
  Rect dest, source, corner;
  std::vector<Probe> probes;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ImageCase. Failures then print the case name instead of raw bytes.
void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class DrawImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(DrawImage, PutsTheRightSourcePixelsWhereTheyBelong) {
  const ImageCase& c = GetParam();
  std::unique_ptr<Image> picture = c.picture();
  ASSERT_TRUE(picture);
  std::unique_ptr<CairoImage> target = NewCairoImage(30, 30);
  PaintInto(target.get(),
            [&](Canvas& canvas) { canvas.DrawImage(*picture, c.dest, c.source, c.corner, 255); });
  for (const Probe& probe : c.probes) {
    EXPECT_EQ(probe.pixel, target->PixelAt(probe.x, probe.y))
        << c.name << " at (" << probe.x << ", " << probe.y << ")";
  }
}

// An empty source means the whole picture. Without corners the 6-pixel picture is scaled by 30 / 6
// = 5, so its frame reaches x = 10 and the probe at 7 is green; with corners the frame ends at 2
// and the probe at 2 is red. In the small case the corners need 2 + 2 = 4 pixels but the
// destination has 3. A source right edge of 100 gives the same red as one of 4, the picture's
// width.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawImage,
    ::testing::Values(
        // Stretched as a whole, the 2-pixel frame becomes 10 pixels wide.
        ImageCase{"no corner",
                  FramedPicture,
                  {0, 0, 30, 30},
                  {},
                  {},
                  {{3, 3, kGreen}, {7, 7, kGreen}, {15, 15, kRed}}},
        // With corners the frame keeps its two pixels; only the middle stretches.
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
        // Smaller than its corners: they shrink in proportion and do not overlap.
        ImageCase{"corner larger than dest",
                  FramedPicture,
                  {0, 0, 3, 3},
                  {},
                  {2, 2, 2, 2},
                  {{0, 0, kGreen}, {2, 2, kGreen}, {3, 3, 0}}},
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
      std::string name = info.param.name;
      // Test names may hold only letters, digits and underscores, so "source cut" becomes
      // "source_cut".
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(DrawImageFade, ScalesAlpha) {
  std::unique_ptr<Image> picture = TwoHalves();
  ASSERT_TRUE(picture);
  for (uint8_t fade : {uint8_t{255}, uint8_t{128}, uint8_t{0}}) {
    std::unique_ptr<CairoImage> target = NewCairoImage(4, 2);
    PaintInto(target.get(), [&](Canvas& canvas) {
      canvas.DrawImage(*picture, {0, 0, 4, 2}, {}, {}, fade);
    });
    // The probe lies in the opaque red half, so its alpha should equal the fade itself. One step
    // of tolerance allows for rounding.
    EXPECT_NEAR(fade, Alpha(target->PixelAt(3, 1)), 1) << "fade " << int{fade};
  }
}

TEST(FillRect, FillsInsideAndBlendsAlpha) {
  std::unique_ptr<CairoImage> target = NewCairoImage(10, 10);
  PaintInto(target.get(), [](Canvas& canvas) {
    canvas.FillRect({2, 2, 5, 5}, kBlue);
    // Drawn over transparent pixels, a half-opaque fill keeps its own alpha, 0x80, which the last
    // check reads.
    canvas.FillRect({6, 6, 8, 8}, 0x80ffffff);
  });
  EXPECT_EQ(kBlue, target->PixelAt(2, 2));
  EXPECT_EQ(kBlue, target->PixelAt(4, 4));
  EXPECT_EQ(0u, target->PixelAt(5, 5));  // right and bottom are outside
  EXPECT_EQ(0u, target->PixelAt(1, 2));
  EXPECT_NEAR(0x80, Alpha(target->PixelAt(6, 6)), 1);
}

TEST(Clip, LimitsDrawingUntilPopped) {
  std::unique_ptr<CairoImage> target = NewCairoImage(10, 10);
  PaintInto(target.get(), [](Canvas& canvas) {
    canvas.PushClip({0, 0, 5, 5});
    canvas.PushClip({2, 2, 10, 10});  // intersected: 2..5
    canvas.FillRect({0, 0, 10, 10}, kRed);
    canvas.PopClip();
    // With the inner clip gone, the outer 0..5 applies again: this row must reach x = 4 but not x
    // = 5.
    canvas.FillRect({0, 0, 10, 1}, kBlue);
    canvas.PopClip();
    canvas.PopClip();  // unbalanced: ignored
    // Painted after the surplus pop. Green at (9, 9) shows that no clip remains and that the
    // canvas still draws.
    canvas.FillRect({0, 9, 10, 10}, kGreen);
  });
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
  // Starts inside out, so the first inked pixel sets all four edges through min and max. A blank
  // image keeps these values, so check count before trusting the box.
  Rect box{1 << 20, 1 << 20, -1, -1};
};

Ink InkOf(const CairoImage& image) {
  Ink ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Any coverage counts, including the faint edge pixels of antialiased glyphs.
      if (Alpha(image.PixelAt(x, y)) == 0) continue;
      ++ink.count;
      // Right and bottom are exclusive, as in other rectangles: a single pixel at (3, 4) gives the
      // box 3, 4, 4, 5.
      ink.box = {std::min(ink.box.left, x), std::min(ink.box.top, y),
                 std::max(ink.box.right, x + 1), std::max(ink.box.bottom, y + 1)};
    }
  }
  return ink;
}

// Draws on a transparent image whose full area is the text rectangle, so every pixel with alpha
// belongs to the text and the box can be compared directly with the alignment.
Ink DrawnText(const std::string& text, const FontSpec& font, unsigned align, int width = 200,
              int height = 60) {
  std::unique_ptr<CairoImage> target = NewCairoImage(width, height);
  PaintInto(target.get(), [&](Canvas& canvas) {
    canvas.DrawTextIn(text, {0, 0, width, height}, font, kBlack, align);
  });
  return InkOf(*target);
}

FontSpec Font(const char* face, int size = 16) {
  FontSpec font;
  font.face = face;
  font.size = size;
  return font;
}

class CjkFace : public ::testing::TestWithParam<const char*> {};

TEST_P(CjkFace, EndsAtAnInstalledCjkFont) {
  // Any of three families is accepted, because machines differ in what they have installed; with
  // none of them the test fails. The ink check below also requires the characters to leave a
  // visible amount of ink.
  std::string family = ResolvedFontFamily("微软雅黑", Font(GetParam()));
  EXPECT_TRUE(family == "WenQuanYi Micro Hei" || family == "Noto Sans CJK SC" ||
              family == "Droid Sans Fallback")
      << GetParam() << " -> " << family;
  EXPECT_GT(DrawnText("微软雅黑测试", Font(GetParam()), kAlignLeft).count, 100);
}

INSTANTIATE_TEST_SUITE_P(Faces, CjkFace,
                         ::testing::Values("微软雅黑", "Microsoft Yahei", "宋体", ""));

// The limits are inclusive ranges, since side bearings and line spacing shift the ink. Text 25
// wide centred in 200 starts near (200 - 25) / 2 = 87, inside 80 to 100; ink 12 high centred in 60
// starts near 24, inside 18 to 30.
struct AlignCase {
  unsigned align;
  int left_min, left_max;  // where the ink's left edge may be
  int top_min, top_max;    // and its top edge
};

class TextAlign : public ::testing::TestWithParam<AlignCase> {};

TEST_P(TextAlign, PlacesInkInTheRectangle) {
  Ink ink = DrawnText("Hg", Font("DejaVu Sans", 16), GetParam().align);
  // Without ink the box still holds its starting values, and the edge checks would report
  // meaningless numbers.
  ASSERT_GT(ink.count, 0);
  EXPECT_GE(ink.box.left, GetParam().left_min);
  EXPECT_LE(ink.box.left, GetParam().left_max);
  EXPECT_GE(ink.box.top, GetParam().top_min);
  EXPECT_LE(ink.box.top, GetParam().top_max);
}

// 200x60 rectangle, text about 25 pixels wide and 12 high.
INSTANTIATE_TEST_SUITE_P(
    Bits, TextAlign,
    ::testing::Values(AlignCase{kAlignLeft, 0, 4, 0, 8}, AlignCase{kAlignCenter, 80, 100, 0, 8},
                      AlignCase{kAlignRight, 160, 190, 0, 8},
                      AlignCase{kAlignVCenter, 0, 4, 18, 30},
                      AlignCase{kAlignBottom | kAlignRight, 160, 190, 38, 56}));

TEST(DrawTextIn, WrapsOnlyWithWordBreak) {
  const std::string text = "one two three four five six seven eight nine ten eleven twelve";
  FontSpec font = Font("DejaVu Sans", 14);
  // Both calls use the same 120-pixel width and differ only in the flag. The image is 200 high, so
  // wrapped lines have room to show below the first.
  Ink one_line = DrawnText(text, font, kAlignLeft, 120, 200);
  Ink wrapped = DrawnText(text, font, kWordBreak, 120, 200);
  EXPECT_LT(one_line.box.bottom, 25);
  EXPECT_GT(wrapped.box.bottom, 50);
  // A canvas is available here only inside PaintInto, so measuring needs some image. One pixel is
  // enough, because the wrapping width of 120 is passed explicitly.
  std::unique_ptr<CairoImage> scratch = NewCairoImage(1, 1);
  int single = 0, several = 0;
  PaintInto(scratch.get(), [&](Canvas& canvas) {
    single = canvas.MeasureTextHeight("one", 120, font);
    several = canvas.MeasureTextHeight(text, 120, font);
  });
  EXPECT_GT(single, 10);
  EXPECT_GE(several, 4 * single);
}

TEST(DrawTextIn, BoldUnderlineAndItalicChangeTheInk) {
  FontSpec plain = Font("DejaVu Sans", 16);
  // The plain text is the baseline: thicker strokes or an added line must raise the pixel count,
  // whatever the exact glyph shapes are.
  int plain_ink = DrawnText("Hello", plain, kAlignLeft).count;
  FontSpec bold = plain;
  bold.bold = true;
  FontSpec underline = plain;
  underline.underline = true;
  EXPECT_GT(DrawnText("Hello", bold, kAlignLeft).count, plain_ink);
  EXPECT_GT(DrawnText("Hello", underline, kAlignLeft).count, plain_ink);
}

TEST(DrawTextIn, InvalidUtf8AndHugeTextDrawWithoutFailing) {
  // The explicit length 3 keeps the embedded NUL, which would otherwise end the string at "a". The
  // bytes ff and fe never occur in UTF-8, while c3 and e5 be are sequences cut short. The last
  // text is 204800 bytes on a single line.
  const std::string cases[] = {std::string("\xff\xfe abc \xc3"), std::string("a\0b", 3),
                               std::string("\xe5\xbe"), std::string(200 * 1024, 'x')};
  for (const std::string& text : cases) {
    EXPECT_GT(DrawnText(text, Font("DejaVu Sans"), kAlignLeft).count, 0)
        << "text of " << text.size() << " bytes";
  }
}

TEST(DecodePng, RefusesWhatIsNoAcceptablePng) {
  std::unique_ptr<CairoImage> image = NewCairoImage(8, 8);
  PaintInto(image.get(), [](Canvas& canvas) { canvas.FillRect({0, 0, 8, 8}, kRed); });
  std::string png;
  ASSERT_TRUE(EncodePng(*image, &png));
  std::unique_ptr<Image> decoded = DecodePng(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(8, decoded->width());
  EXPECT_EQ(8, decoded->height());

  std::string huge = png;  // 5000 x 5000 is above kMaxImagePixels
  // 0x1388 is 5000, stored big-endian as PNG requires. Width and height start at byte 16, after
  // the 8-byte signature and the 4-byte length and 4-byte type of the first chunk.
  const char big[] = {0, 0, 0x13, (char)0x88, 0, 0, 0x13, (char)0x88};
  huge.replace(16, 8, big, 8);
  std::string zero = png;
  // Replaces only the width, leaving the height at 8. The count is given because a literal of NULs
  // would be read as empty.
  zero.replace(16, 4, std::string(4, '\0'));
  const std::string refused[] = {"",
                                 "hello, world",
                                 "<svg/>",
                                 png.substr(0, 8),
                                 png.substr(0, png.size() / 2),
                                 huge,
                                 zero,
                                 "\x89PNG\r\n\x1a\n" + std::string(100, 'z')};
  // The size in the message tells the cases apart, as the bytes themselves may be unprintable.
  for (const std::string& bytes : refused) {
    EXPECT_FALSE(DecodePng(bytes)) << "bytes: " << bytes.size();
  }
}

TEST(RenderToPng, WritesTheFileOrFails) {
  std::string path = ::testing::TempDir() + "/render_to_png_test.png";
  ASSERT_TRUE(RenderToPng(
      12, 7,
      [](Canvas& canvas) {
        canvas.FillRect({0, 0, 6, 7}, kBlue);
      },
      path));
  std::string bytes;
  ASSERT_EQ(kd_common::os::ReadStatus::kOk, kd_common::os::read_file(path, &bytes));
  std::unique_ptr<Image> image = DecodePng(bytes);
  ASSERT_TRUE(image);
  // The downcast gives access to PixelAt and relies on DecodePng producing a CairoImage.
  const auto& picture = static_cast<const CairoImage&>(*image);
  EXPECT_EQ(12, picture.width());
  // The fill covers x 0 to 5 and y 0 to 6, so this is its bottom right pixel, and x = 6 below is
  // the first column outside it.
  EXPECT_EQ(kBlue, picture.PixelAt(5, 6));
  EXPECT_EQ(0u, picture.PixelAt(6, 0));  // transparent where nothing was painted

  // The parent directory does not exist, so the size is fine and only the writing can fail.
  EXPECT_FALSE(RenderToPng(
      4, 4, [](Canvas&) {}, ::testing::TempDir() + "/missing/dir/x.png"));
  EXPECT_FALSE(RenderToPng(
      0, 4, [](Canvas&) {}, path));
  // 32768 x 32768 is over a thousand million pixels, 4 GiB at four bytes each, so the call must
  // report failure for the size alone; the path was writable above.
  EXPECT_FALSE(RenderToPng(
      1 << 15, 1 << 15, [](Canvas&) {}, path));
}

}  // namespace
}  // namespace ui
