// CProgressUI: values clamped into min..max, and the front image cut with its source so that the
// picture is not squashed into the part the value covers.
#include "ui_toolkit/progress.h"

#include <gtest/gtest.h>

#include "ui_toolkit/fake_canvas.h"
#include "ui_toolkit/paint_manager.h"

namespace ui {
namespace {

using ui_test::SameRect;

// Checks the value arithmetic of a progress bar and how that value turns into drawn rectangles.
// The clamp tests use a bare control, setting the range first and the value after it. The paint
// tests put the bar in a manager with a skin of two images, lay it out and compare the destination
// and source rectangles the fake canvas recorded.
struct ClampCase {
  const wchar_t* min;  // nullptr: keep the default
  const wchar_t* max;
  int set;
  int expected;
};

class ProgressClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ProgressClamp, KeepsTheValueInsideItsRange) {
  const ClampCase& c = GetParam();
  CProgressUI progress;
  if (c.min != nullptr) progress.SetAttribute(L"min", c.min);
  if (c.max != nullptr) progress.SetAttribute(L"max", c.max);
  progress.SetValue(c.set);
  EXPECT_EQ(progress.GetValue(), c.expected);
}

// With min 10 and max 5 the max becomes 11, so 99 ends at 11. Text that is not a number keeps the
// defaults 0 and 100, which is why 150 ends at 100 in the last row.
INSTANTIATE_TEST_SUITE_P(Table, ProgressClamp,
                         ::testing::Values(ClampCase{nullptr, nullptr, 50, 50},
                                           ClampCase{nullptr, nullptr, -1, 0},
                                           ClampCase{nullptr, nullptr, 101, 100},
                                           ClampCase{nullptr, nullptr, 100, 100},
                                           ClampCase{L"10", L"20", 5, 10},
                                           ClampCase{L"10", L"20", 25, 20},
                                           ClampCase{L"-50", L"50", -20, -20},
                                           // A max not above min is raised past it.
                                           ClampCase{L"10", L"5", 99, 11},
                                           ClampCase{L"abc", L"x", 150, 100}));

TEST(ProgressRange, ChangingTheRangeClampsTheValueAgain) {
  CProgressUI progress;
  progress.SetAttribute(L"value", L"80");
  progress.SetAttribute(L"max", L"60");
  EXPECT_EQ(progress.GetValue(), 60);
  // The new min lies above the max of 60 set before, and the value still follows it up to 70.
  progress.SetAttribute(L"min", L"70");
  EXPECT_EQ(progress.GetValue(), 70);
}

struct CutCase {
  bool horizontal;
  int value;
  Rect dest;    // the part of the 0,0,200,10 (or 0,0,10,200) bar drawn
  Rect source;  // the part of the 100x8 (or 8x100) front image drawn
};

class ProgressPaint : public ::testing::TestWithParam<CutCase> {};

TEST_P(ProgressPaint, CutsTheFrontImageWithTheBar) {
  const CutCase& c = GetParam();
  vela_test::TempDir temp;
  CPaintManagerUI manager(nullptr, ui_test::FakeDecoder());
  // The front image is turned to match the bar's direction, while the background keeps one shape
  // because its source is not compared.
  manager.SetSkin(ui_test::MakeSkin(temp, {{"back.png", "IMG 100x8"},
                                           {"fore.png", c.horizontal ? "IMG 100x8" : "IMG 8x100"}}));
  auto owned = std::make_unique<CProgressUI>();
  CProgressUI* progress = owned.get();
  progress->SetAttribute(L"hor", c.horizontal ? L"true" : L"false");
  progress->SetAttribute(L"bkimage", L"file='back.png' corner='4,2,4,2'");
  progress->SetAttribute(L"foreimage", L"file='fore.png' corner='4,2,4,2'");
  progress->SetValue(c.value);
  manager.SetRoot(std::move(owned));
  if (c.horizontal) {
    manager.Layout(200, 10);
  } else {
    manager.Layout(10, 200);
  }
  ui_test::FakeCanvas canvas;
  manager.Paint(canvas);
  // An empty dest marks the value 0, where the front image must not be drawn at all, so there is
  // no second image to compare.
  if (c.dest.empty()) {
    EXPECT_EQ(canvas.images.size(), 1u);  // the background only
    return;
  }
  ASSERT_EQ(canvas.images.size(), 2u);
  EXPECT_TRUE(SameRect(canvas.images[0].dest, progress->GetPos()));
  EXPECT_TRUE(SameRect(canvas.images[1].dest, c.dest));
  EXPECT_TRUE(SameRect(canvas.images[1].source, c.source));
  // The corners stay as the layout gave them; only dest and source are cut to the value.
  EXPECT_TRUE(SameRect(canvas.images[1].corner, Rect{4, 2, 4, 2}));
}

// At 50 the horizontal bar covers 200 * 50 / 100 = 100 px and takes 50 of the image's 100 px, so
// the scale is 2 at any value. The vertical bar fills from the bottom: at 50 its dest starts at
// 200 - 100 = 100 and its source at 100 - 50 = 50.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressPaint,
    ::testing::Values(CutCase{true, 0, Rect{}, Rect{}},
                      CutCase{true, 50, Rect{0, 0, 100, 10}, Rect{0, 0, 50, 8}},
                      CutCase{true, 25, Rect{0, 0, 50, 10}, Rect{0, 0, 25, 8}},
                      CutCase{true, 100, Rect{0, 0, 200, 10}, Rect{0, 0, 100, 8}},
                      CutCase{false, 50, Rect{0, 100, 10, 200}, Rect{0, 50, 8, 100}},
                      CutCase{false, 100, Rect{0, 0, 10, 200}, Rect{0, 0, 8, 100}}));

}  // namespace
}  // namespace ui
