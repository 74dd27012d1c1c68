// The image description parser over a table: bare paths, every key, and junk that must give a
// defined result instead of a guess.
#include "ui_toolkit/image_description.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

// One row: the wide text given to the parser and the fields it must yield. Rows are filled by
// position, so a field inserted in the middle shifts the values after it. The expected file name
// is narrow UTF-8 although the text is wide.
struct DescriptionCase {
  const wchar_t* text;
  const char* file;
  Rect source;
  Rect corner;
  int fade;
  bool auto_scale;
  bool has_dest;
  Rect dest;
};

// googletest finds this through the type's namespace, so it must stay beside the struct. Rows that
// share a file, such as "c.png", print alike.
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << '"' << c.file << '"'; }

class ParseImageDescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(ParseImageDescriptionTest, GivesTheDescribedFields) {
  const DescriptionCase& c = GetParam();
  const ImageDescription image = ParseImageDescription(c.text);
  EXPECT_EQ(image.file, c.file);
  // Compares the four sides directly, so the test needs no equality operator on Rect; a failure
  // tells which rectangle differed, not which side.
  auto same = [](const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  EXPECT_TRUE(same(image.source, c.source));
  EXPECT_TRUE(same(image.corner, c.corner));
  EXPECT_EQ(image.fade, c.fade);
  EXPECT_EQ(image.auto_scale, c.auto_scale);
  // The flag is checked apart from the rectangle because an absent dest and one of all zeros would
  // hold the same four numbers.
  EXPECT_EQ(image.has_dest, c.has_dest);
  EXPECT_TRUE(same(image.dest, c.dest));
}

// Stands for a rectangle the text did not validly give. It is defined above the table because the
// rows copy it while the file's globals are initialised in order.
const Rect kNone{};

INSTANTIATE_TEST_SUITE_P(
    Table, ParseImageDescriptionTest,
    ::testing::Values(
        DescriptionCase{L"framework/feedback.png", "framework/feedback.png", kNone, kNone, 255,
                        false, false, kNone},
        DescriptionCase{L"  framework/a.png ", "framework/a.png", kNone, kNone, 255, false,
                        false, kNone},
        DescriptionCase{L"file='framework/progress_back.png' corner='4,2,4,2' auto_scale='true' "
                        L"gdiplus='false'",
                        "framework/progress_back.png", kNone, Rect{4, 2, 4, 2}, 255, true, false,
                        kNone},
        DescriptionCase{L"file='a.png' source='0,10,20,30' fade='150' dest='1,2,3,4'", "a.png",
                        Rect{0, 10, 20, 30}, kNone, 150, false, true, Rect{1, 2, 3, 4}},
        DescriptionCase{L"file=\"b.png\" fade='0'", "b.png", kNone, kNone, 0, false, false,
                        kNone},
        DescriptionCase{L"file='\u4e2d.png'", "\xe4\xb8\xad.png", kNone, kNone, 255, false, false,
                        kNone},
        // Junk values are passed over, the pairs around them kept.
        DescriptionCase{L"file='c.png' fade='256' corner='1,2,3' source='a,b,c,d'", "c.png",
                        kNone, kNone, 255, false, false, kNone},
        DescriptionCase{L"file='c.png' corner='-1,0,0,0' auto_scale='yes' dest='1,2'", "c.png",
                        kNone, kNone, 255, false, false, kNone},
        DescriptionCase{L"unknown='1' file='d.png'", "d.png", kNone, kNone, 255, false, false,
                        kNone},
        // An unterminated quote ends the reading; what came before stays.
        DescriptionCase{L"file='e.png' fade='12", "e.png", kNone, kNone, 255, false, false,
                        kNone},
        DescriptionCase{L"file=e.png", "", kNone, kNone, 255, false, false, kNone},
        DescriptionCase{L"", "", kNone, kNone, 255, false, false, kNone},
        DescriptionCase{L"=''", "", kNone, kNone, 255, false, false, kNone}));

}  // namespace
}  // namespace ui
