// Labels and text: alignment words, colours and fonts as the layout gives them, and what Paint
// hands the canvas.
#include "ui_toolkit/label.h"

#include <gtest/gtest.h>

#include "ui_toolkit/fake_canvas.h"
#include "ui_toolkit/paint_manager.h"

namespace ui {
namespace {

// Feeds attribute strings to labels and compares the parsed result, then paints one text control
// and inspects what reached the fake canvas. The two tables cover the parsing of alignment words
// and colours without a manager. The paint test needs one, as the font is looked up by its id and
// scaled by the DPI, and the control gets its rectangle from the layout.
struct AlignCase {
  const wchar_t* align;
  unsigned expected;
};

class LabelAlign : public ::testing::TestWithParam<AlignCase> {};

TEST_P(LabelAlign, ReadsTheAlignmentWords) {
  CLabelUI label;
  label.SetAttribute(L"align", GetParam().align);
  EXPECT_EQ(label.GetTextStyle(), GetParam().expected);
  CTextUI text;
  text.SetAttribute(L"align", GetParam().align);
  EXPECT_EQ(text.GetTextStyle(), GetParam().expected | kWordBreak);  // text always wraps
}

// Words may be separated by spaces, tabs or commas, and unknown ones such as "middle" are skipped.
// A lone "vcenter" also centres horizontally, but "left vcenter" stays left.
INSTANTIATE_TEST_SUITE_P(
    Table, LabelAlign,
    ::testing::Values(AlignCase{L"left", kAlignLeft}, AlignCase{L"center", kAlignCenter},
                      AlignCase{L"right", kAlignRight}, AlignCase{L"vcenter", kAlignCenter | kAlignVCenter},
                      AlignCase{L"left vcenter", kAlignLeft | kAlignVCenter},
                      AlignCase{L"bottom", kAlignBottom}, AlignCase{L"top", kAlignLeft},
                      AlignCase{L"center,vcenter", kAlignCenter | kAlignVCenter},
                      AlignCase{L"right bottom", kAlignRight | kAlignBottom},
                      AlignCase{L" right , \tvcenter ", kAlignRight | kAlignVCenter},
                      AlignCase{L"center right", kAlignRight},  // the last word wins
                      AlignCase{L"middle,,", kAlignLeft}, AlignCase{L"", kAlignLeft}));

struct ColorCase {
  const wchar_t* text;
  uint32_t expected;  // 0x12345678: left as it was
};

class LabelColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(LabelColor, ReadsHashColours) {
  CLabelUI label;
  // A starting colour that no valid row produces, so a refused string shows up as this value
  // unchanged.
  label.SetTextColor(0x12345678);
  label.SetAttribute(L"textcolor", GetParam().text);
  EXPECT_EQ(label.GetTextColor(), GetParam().expected);
}

// Eight digits are alpha, red, green, blue; six digits get full alpha, so #00FF00 becomes
// 0xFF00FF00. A missing hash, seven or nine digits, a non-hex digit or an empty string changes
// nothing.
INSTANTIATE_TEST_SUITE_P(Table, LabelColor,
                         ::testing::Values(ColorCase{L"#FFFFFFFF", 0xFFFFFFFF},
                                           ColorCase{L"#80ff0000", 0x80FF0000},
                                           ColorCase{L"#00FF00", 0xFF00FF00},
                                           ColorCase{L"FFFFFFFF", 0x12345678},
                                           ColorCase{L"#FFFFFFF", 0x12345678},
                                           ColorCase{L"#FFFFFFFFF", 0x12345678},
                                           ColorCase{L"#GGFFFFFF", 0x12345678},
                                           ColorCase{L"", 0x12345678}));

TEST(LabelPaint, DrawsItsTextInItsScaledFontAndColour) {
  CPaintManagerUI manager(nullptr);
  manager.AddFont(6, FontSpec{"Sans", 14, true});
  // 120 DPI is 120 / 96 = 1.25 times the base, so the 14 px font becomes 17.5 and rounds up to 18;
  // truncating would give 17.
  manager.SetDPI(120);
  auto owned = std::make_unique<CTextUI>();
  CTextUI* text = owned.get();
  text->SetAttribute(L"text", L"\u66f4\u65b0");
  text->SetAttribute(L"font", L"6");
  text->SetAttribute(L"textcolor", L"#FFFFFFFF");
  text->SetAttribute(L"bkcolor", L"#FF000080");
  manager.SetRoot(std::move(owned));
  // The text control is itself the root, so it fills the whole 100x40 window, the rectangle
  // expected for its text below.
  manager.Layout(100, 40);
  ui_test::FakeCanvas canvas;
  manager.Paint(canvas);
  ASSERT_EQ(canvas.fills.size(), 1u);
  EXPECT_EQ(canvas.fill_colors[0], 0xFF000080u);
  ASSERT_EQ(canvas.texts.size(), 1u);
  // The canvas receives UTF-8: each of the two characters set above takes three bytes.
  EXPECT_EQ(canvas.texts[0].text, "\xe6\x9b\xb4\xe6\x96\xb0");
  EXPECT_EQ(canvas.texts[0].font.face, "Sans");
  EXPECT_EQ(canvas.texts[0].font.size, 18);  // 14 at 125%, rounded
  EXPECT_EQ(canvas.texts[0].argb, 0xFFFFFFFFu);
  EXPECT_TRUE(ui_test::SameRect(canvas.texts[0].rect, Rect{0, 0, 100, 40}));
}

}  // namespace
}  // namespace ui
