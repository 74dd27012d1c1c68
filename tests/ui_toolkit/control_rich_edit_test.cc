// CRichEditUI: the wheel scrolls only within the measured text, the bar shows only when there is
// something to scroll, and dragging its thumb scrolls the text. Text is laid out once per change
// of text, width or DPI, in blocks, and paints draw the lines in view only.
#include "ui_toolkit/rich_edit.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "ui_toolkit/container.h"
#include "ui_toolkit/fake_canvas.h"
#include "ui_toolkit/paint_manager.h"
#include "ui_toolkit/text_column.h"
#include "ui_toolkit/window_host.h"

namespace ui {
namespace {

constexpr int kWheelDown = static_cast<int>(MouseAction::kWheelDown);
constexpr int kWheelUp = static_cast<int>(MouseAction::kWheelUp);

// A 100x100 rich edit at the top left of a 200x200 window; font 0 is 10 px, so the fake canvas
// fits 20 characters in a line of 100 px and 18 beside an 8 px bar (92 px).
class RichEditTest : public ::testing::Test {
 protected:
  RichEditTest() : manager_(nullptr) {
    manager_.AddFont(0, FontSpec{"", 10});
    auto root = std::make_unique<CVerticalLayoutUI>();
    auto rich = std::make_unique<CRichEditUI>();
    rich_ = rich.get();
    for (const auto& attribute : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
             {L"float", L"true"}, {L"pos", L"0,0,0,0"}, {L"width", L"100"},
             {L"height", L"100"}, {L"font", L"0"}, {L"enabled", L"false"},
             {L"vscrollbar", L"true"}})
      rich->SetAttribute(attribute.first, attribute.second);
    rich_->GetVerticalScrollBar()->SetAttribute(L"width", L"8");
    rich_->GetVerticalScrollBar()->SetAttribute(L"showbutton1", L"false");
    rich_->GetVerticalScrollBar()->SetAttribute(L"showbutton2", L"false");
    root->Add(std::move(rich));
    manager_.SetRoot(std::move(root));
  }
  // Lays out and measures as a window's paint does.
  void LayOut() {
    manager_.Layout(200, 200);
    manager_.Measure(canvas_);
  }
  void SetLines(int lines, int per_line) {
    rich_->SetText(std::wstring(static_cast<size_t>(lines * per_line), L'x'));
    LayOut();
  }

  CPaintManagerUI manager_;
  CRichEditUI* rich_ = nullptr;
  ui_test::FakeCanvas canvas_;
};

TEST_F(RichEditTest, TextThatFitsDoesNotScrollAndShowsNoBar) {
  SetLines(5, 20);
  EXPECT_EQ(rich_->GetScrollRange(), 0);
  EXPECT_FALSE(rich_->GetVerticalScrollBar()->IsVisible());
  manager_.OnMouse(50, 50, kWheelDown);
  EXPECT_EQ(rich_->GetScrollPos(), 0);
}

TEST_F(RichEditTest, WheelScrollsWithinTheTextEvenWhenDisabled) {
  SetLines(30, 18);  // 30 lines beside the bar: 300 px in 100
  EXPECT_TRUE(rich_->GetVerticalScrollBar()->IsVisible());
  EXPECT_EQ(rich_->GetScrollRange(), 200);
  manager_.OnMouse(50, 50, kWheelUp);
  EXPECT_EQ(rich_->GetScrollPos(), 0);
  int last = 0;
  for (int i = 0; i < 20; ++i) {
    manager_.OnMouse(50, 50, kWheelDown);
    EXPECT_GE(rich_->GetScrollPos(), last);
    last = rich_->GetScrollPos();
  }
  EXPECT_EQ(rich_->GetScrollPos(), 200);
  EXPECT_EQ(rich_->GetVerticalScrollBar()->GetScrollPos(), 200);
  // The wheel over the bar reaches the rich edit, its scrolling ancestor.
  manager_.OnMouse(96, 50, kWheelUp);
  EXPECT_LT(rich_->GetScrollPos(), 200);
}

TEST_F(RichEditTest, ShorterTextPullsTheScrollPositionBack) {
  SetLines(30, 18);
  rich_->ScrollTo(1000);
  EXPECT_EQ(rich_->GetScrollPos(), 200);
  rich_->SetText(std::wstring(18 * 15, L'x'));
  EXPECT_EQ(rich_->GetScrollPos(), 0);
  LayOut();
  rich_->ScrollTo(1000);
  EXPECT_EQ(rich_->GetScrollPos(), 50);
}

// A retry shows the same notes again: they stay scrollable, where they were.
TEST_F(RichEditTest, TheSameTextAgainKeepsItsRangeAndPosition) {
  SetLines(30, 18);
  rich_->ScrollTo(120);
  SetLines(30, 18);
  EXPECT_EQ(rich_->GetScrollRange(), 200);
  EXPECT_EQ(rich_->GetScrollPos(), 120);
  rich_->ScrollTo(1000);
  EXPECT_EQ(rich_->GetScrollPos(), 200);
}

TEST_F(RichEditTest, DraggingTheThumbScrollsTheText) {
  SetLines(30, 18);
  CScrollBarUI* bar = rich_->GetVerticalScrollBar();
  const Rect thumb = bar->ThumbRect();
  ASSERT_FALSE(thumb.empty());
  EXPECT_EQ(thumb.top, 0);
  const int x = (thumb.left + thumb.right) / 2;
  manager_.OnMouse(x, thumb.top + 1, static_cast<int>(MouseAction::kDown));
  EXPECT_TRUE(bar->IsDragging());
  // Far below the window: the thumb follows to the end and no further.
  manager_.OnMouse(x, 1000, static_cast<int>(MouseAction::kMove));
  EXPECT_EQ(rich_->GetScrollPos(), 200);
  manager_.OnMouse(x, 1000, static_cast<int>(MouseAction::kUp));
  EXPECT_FALSE(bar->IsDragging());
  EXPECT_EQ(bar->ThumbRect().bottom, 100);
}

// Lines "L000".."L099", 10 px each; the view (100 px) holds ten of them.
std::wstring NumberedLines(int count) {
  std::wstring text;
  for (int i = 0; i < count; ++i) {
    wchar_t line[16];
    swprintf(line, 16, L"L%03d\n", i);
    text += line;
  }
  return text;
}

std::vector<std::string> DrawnTexts(const ui_test::FakeCanvas& canvas) {
  std::vector<std::string> texts;
  for (const auto& line : canvas.lines) texts.push_back(line.text);
  return texts;
}

TEST_F(RichEditTest, PaintDrawsOnlyTheLinesInViewShiftedByTheScrollPosition) {
  rich_->SetText(NumberedLines(100));
  LayOut();
  rich_->ScrollTo(250);
  LayOut();
  ui_test::FakeCanvas canvas;
  manager_.Paint(canvas);
  std::vector<std::string> expected;
  for (int i = 25; i < 35; ++i) expected.push_back("L0" + std::to_string(i));
  EXPECT_EQ(DrawnTexts(canvas), expected);
  ASSERT_FALSE(canvas.lines.empty());
  EXPECT_EQ(canvas.lines.front().y, 0);
  EXPECT_EQ(canvas.depth, 0);  // every clip pushed was popped
}

TEST_F(RichEditTest, ASecondPaintOfTheSameTextLaysNothingOut) {
  SetLines(30, 18);
  manager_.Paint(canvas_);
  const int laid = canvas_.layouts;
  EXPECT_GT(laid, 0);
  for (int i = 0; i < 3; ++i) {
    LayOut();
    manager_.Paint(canvas_);
  }
  EXPECT_EQ(canvas_.layouts, laid);
  EXPECT_FALSE(canvas_.lines.empty());
}

// What changes between two paints, and whether the text is laid out again for it.
struct RelayoutCase {
  const char* name;
  void (*change)(CPaintManagerUI& manager, CRichEditUI* rich);
  bool lays_out;
};

class RichEditRelayout : public RichEditTest,
                         public ::testing::WithParamInterface<RelayoutCase> {};

TEST_P(RichEditRelayout, LaysOutAgainOnlyForAChangeOfTextWidthOrDpi) {
  SetLines(30, 18);
  manager_.Paint(canvas_);
  const int laid = canvas_.layouts;
  GetParam().change(manager_, rich_);
  LayOut();
  manager_.Paint(canvas_);
  EXPECT_EQ(canvas_.layouts > laid, GetParam().lays_out);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RichEditRelayout,
    ::testing::Values(
        RelayoutCase{"Text", [](CPaintManagerUI&, CRichEditUI* rich) {
                       rich->SetText(std::wstring(400, L'y'));
                     }, true},
        RelayoutCase{"Width", [](CPaintManagerUI&, CRichEditUI* rich) {
                       rich->SetAttribute(L"width", L"120");
                     }, true},
        RelayoutCase{"Dpi", [](CPaintManagerUI& manager, CRichEditUI*) { manager.SetDPI(144); },
                     true},
        RelayoutCase{"Colour", [](CPaintManagerUI&, CRichEditUI* rich) {
                       rich->SetTextColor(0xFF00FF00);
                     }, false},
        RelayoutCase{"Scroll", [](CPaintManagerUI&, CRichEditUI* rich) { rich->ScrollTo(30); },
                     false}),
    [](const ::testing::TestParamInfo<RelayoutCase>& info) { return std::string(info.param.name); });

// Notes of a megabyte, one line without a break or with breaks: the first measure lays out only
// a few kilobytes, never a part longer than a block, and the first and last lines both show.
struct HugeCase {
  const char* name;
  bool line_breaks;
};

class RichEditHugeText : public RichEditTest, public ::testing::WithParamInterface<HugeCase> {};

TEST_P(RichEditHugeText, FirstAndLastLinesAreReachableAfterBoundedLayout) {
  const size_t kMegabyte = 1 << 20;
  std::wstring text = L"FIRST";
  while (text.size() < kMegabyte) text += GetParam().line_breaks ? L"abcdefghijklmnopq\n" : L"x";
  text += L"LAST";
  rich_->SetText(text);
  LayOut();
  size_t laid_bytes = 0;
  for (const std::string& part : canvas_.laid_out) {
    EXPECT_LE(part.size(), kMaxBlockBytes);
    laid_bytes += part.size();
  }
  EXPECT_LE(laid_bytes, 8 * kMaxBlockBytes);
  ui_test::FakeCanvas first;
  manager_.Paint(first);
  ASSERT_FALSE(first.lines.empty());
  EXPECT_EQ(first.lines.front().text.substr(0, 5), "FIRST");
  // The range was partly estimated: scrolling to the end again reaches the true end.
  for (int i = 0; i < 4; ++i) {
    rich_->ScrollTo(1 << 30);
    LayOut();
  }
  EXPECT_EQ(rich_->GetScrollPos(), rich_->GetScrollRange());
  ui_test::FakeCanvas last;
  manager_.Paint(last);
  ASSERT_FALSE(last.lines.empty());
  const std::string& end = last.lines.back().text;
  ASSERT_GE(end.size(), 4u);
  EXPECT_EQ(end.substr(end.size() - 4), "LAST");
  EXPECT_LE(last.lines.back().y + 10, 100);  // the last line shows whole
}

INSTANTIATE_TEST_SUITE_P(Shapes, RichEditHugeText,
                         ::testing::Values(HugeCase{"OneLine", false}, HugeCase{"Lines", true}),
                         [](const ::testing::TestParamInfo<HugeCase>& info) {
                           return std::string(info.param.name);
                         });

// Blocks hold whole lines while they fit; longer lines are cut at a space near the end or at a
// character boundary, and no byte but the dropped line breaks goes missing.
struct SplitCase {
  const char* name;
  std::string text;
  size_t max_bytes;
  std::vector<std::string> blocks;
};

class SplitIntoBlocksTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitIntoBlocksTest, GivesTheBlocks) {
  const SplitCase& c = GetParam();
  std::vector<std::string> blocks;
  for (const TextBlockRange& range : SplitIntoBlocks(c.text, c.max_bytes))
    blocks.push_back(c.text.substr(range.begin, range.end - range.begin));
  EXPECT_EQ(blocks, c.blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitIntoBlocksTest,
    ::testing::Values(
        SplitCase{"Empty", "", 8, {}},
        SplitCase{"ShortLinesJoin", "ab\ncd\nef", 7, {"ab\ncd", "ef"}},
        SplitCase{"CrLfDroppedBetweenBlocks", "abcd\r\nefgh\r\n", 6, {"abcd", "efgh"}},
        SplitCase{"EmptyLinesStay", "a\n\n\nb", 8, {"a\n\n\nb"}},
        SplitCase{"LongLineCutAtTheLimit", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        SplitCase{"LongLineCutAfterASpace", "abcdefg hijklmnop", 8, {"abcdefg ", "hijklmno", "p"}},
        // Three bytes a character: a cut never falls inside one.
        SplitCase{"NeverInsideACharacter", "\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80", 4,
                  {"\xe4\xb8\x80", "\xe4\xb8\x80", "\xe4\xb8\x80"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ui
