// CRichEditUI: the wheel scrolls only within the measured text, the bar shows only when there is
// something to scroll, and dragging its thumb scrolls the text.
#include "ui_toolkit/rich_edit.h"

#include <gtest/gtest.h>

#include "ui_toolkit/container.h"
#include "ui_toolkit/fake_canvas.h"
#include "ui_toolkit/paint_manager.h"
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

TEST_F(RichEditTest, PaintDrawsTheTextShiftedByTheScrollPosition) {
  SetLines(30, 18);
  rich_->ScrollTo(40);
  ui_test::FakeCanvas canvas;
  manager_.Paint(canvas);
  ASSERT_EQ(canvas.texts.size(), 1u);
  EXPECT_EQ(canvas.texts[0].rect.top, -40);
  EXPECT_EQ(canvas.texts[0].rect.right, 92);
  EXPECT_NE(canvas.texts[0].align & kWordBreak, 0u);
  EXPECT_EQ(canvas.depth, 0);  // every clip pushed was popped
}

}  // namespace
}  // namespace ui
