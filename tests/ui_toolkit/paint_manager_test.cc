// CPaintManagerUI: DPI scaling (values, fonts, sizes, floating positions), lookups, and timers
// that reach their control and stop with it.
#include "ui_toolkit/paint_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kd_common/os/environment.h"
#include "support/engine_fixture.h"
#include "ui_toolkit/container.h"
#include "ui_toolkit/fake_canvas.h"
#include "ui_toolkit/offscreen/host_offscreen.h"
#include "ui_toolkit/label.h"

namespace ui {
namespace {

// Checks CPaintManagerUI on small control trees built in code. Table tests fix how one length is
// scaled, and a laid-out tree then shows SetDPI carrying that scaling into sizes, positions and
// fonts. The image test counts decoder calls to see which lookups are cached. The timer tests
// share one offscreen backend per process, so they compare its timer count with the one taken in
// SetUp, and they advance the backend instead of waiting.
struct ScaleCase {
  int dpi;
  int value;
  int expected;
};

class ScaleValueTest : public ::testing::TestWithParam<ScaleCase> {};

// Halves round away from zero: at 120 DPI the scale is 125, so 730 gives 912.5 and then 913; at
// 144 DPI the scale is 150, so -1 gives -1.5 and then -2.
TEST_P(ScaleValueTest, ScalesByThePercentageAndNeverToZero) {
  const ScaleCase& c = GetParam();
  CPaintManagerUI manager(nullptr);
  manager.SetDPI(c.dpi);
  EXPECT_EQ(manager.GetScale(), c.dpi * 100 / 96);
  EXPECT_EQ(manager.ScaleValue(c.value), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScaleValueTest,
    ::testing::Values(ScaleCase{96, 0, 0}, ScaleCase{96, 1, 1}, ScaleCase{96, 730, 730},
                      ScaleCase{96, -3, -3}, ScaleCase{120, 0, 0}, ScaleCase{120, 1, 1},
                      ScaleCase{120, 2, 3}, ScaleCase{120, 730, 913}, ScaleCase{120, -3, -4},
                      ScaleCase{144, 0, 0}, ScaleCase{144, 1, 2}, ScaleCase{144, 3, 5},
                      ScaleCase{144, -1, -2}, ScaleCase{192, 0, 0}, ScaleCase{192, 1, 2},
                      ScaleCase{192, 500, 1000}, ScaleCase{192, -3, -6}));

// At 49 percent a value of 1 comes to 0.49, which plain rounding would turn into zero. A nonzero
// value must keep a size of at least one, and zero must stay zero.
TEST(ScaleValueStatic, SmallValuesKeepTheirSign) {
  for (int scale : {1, 10, 49}) {
    EXPECT_EQ(CPaintManagerUI::ScaleValue(1, scale), 1) << scale;
    EXPECT_EQ(CPaintManagerUI::ScaleValue(-1, scale), -1) << scale;
    EXPECT_EQ(CPaintManagerUI::ScaleValue(0, scale), 0) << scale;
  }
}

TEST(PaintManagerDpi, RejectsNonsenseDpi) {
  CPaintManagerUI manager(nullptr);
  for (int dpi : {0, -96, 100000}) {
    manager.SetDPI(dpi);
    EXPECT_EQ(manager.GetScale(), 100) << dpi;
  }
}

// A window of a floating label at (10, 20), 30x40, with font 3 of 20 px.
class PaintManagerTreeTest : public ::testing::Test {
 protected:
  // The label floats, so pos gives its place while width and height give its size. Layout comes
  // last, as the position lookups need a tree that has been placed.
  PaintManagerTreeTest() : manager_(nullptr) {
    manager_.AddFont(3, FontSpec{"face", 20, true});
    manager_.SetDefaultFont(L"default", 12, false, false, false);
    auto root = std::make_unique<CVerticalLayoutUI>();
    root->SetName(L"root");
    auto label = std::make_unique<CLabelUI>();
    label_ = label.get();
    for (const auto& attribute : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
             {L"name", L"title"}, {L"float", L"true"}, {L"pos", L"10,20,0,0"},
             {L"width", L"30"}, {L"height", L"40"}})
      label->SetAttribute(attribute.first, attribute.second);
    root->Add(std::move(label));
    manager_.SetRoot(std::move(root));
    manager_.Layout(400, 300);
  }
  CPaintManagerUI manager_;
  CLabelUI* label_ = nullptr;
};

// The label covers x 10 to 39 and y 20 to 59 and is hit before the root behind it. Once hidden it
// lets the hit through to the root. Names match by exact case.
TEST_F(PaintManagerTreeTest, FindsControlsByNameAndPosition) {
  EXPECT_EQ(manager_.FindControl(L"title"), label_);
  EXPECT_EQ(manager_.FindControl(L"root"), manager_.GetRoot());
  EXPECT_EQ(manager_.FindControl(L"Title"), nullptr);
  EXPECT_EQ(manager_.FindControl(L""), nullptr);
  EXPECT_EQ(manager_.FindControlAt(10, 20), label_);
  EXPECT_EQ(manager_.FindControlAt(40, 60), manager_.GetRoot());  // right and bottom are outside
  EXPECT_EQ(manager_.FindControlAt(500, 10), nullptr);
  label_->SetVisible(false);
  EXPECT_EQ(manager_.FindControlAt(10, 20), manager_.GetRoot());
}

// 144 DPI is 150 percent: 30x40 becomes 45x60, (10, 20) becomes (15, 30), and the fonts go from 20
// to 30 and from 12 to 18. The ids 99 and -1 were not added, so they give the default font, itself
// scaled.
TEST_F(PaintManagerTreeTest, DpiScalesSizesPositionsAndFonts) {
  EXPECT_EQ(manager_.GetFont(3).size, 20);
  EXPECT_EQ(manager_.GetFont(99).face, "default");
  EXPECT_EQ(manager_.GetFont(-1).size, 12);
  manager_.SetDPI(144);
  EXPECT_EQ(label_->GetFixedWidth(), 45);
  EXPECT_EQ(label_->GetFixedHeight(), 60);
  EXPECT_EQ(label_->GetFixedXY().cx, 10);  // stored unscaled
  const Rect pos = label_->GetPos();         // laid out again, scaled
  EXPECT_EQ(pos.left, 15);
  EXPECT_EQ(pos.top, 30);
  EXPECT_EQ(pos.width(), 45);
  EXPECT_EQ(pos.height(), 60);
  EXPECT_EQ(manager_.GetFont(3).size, 30);
  EXPECT_TRUE(manager_.GetFont(3).bold);
  EXPECT_EQ(manager_.GetFont(99).size, 18);
}

// The counter tells a cached answer from a new decode: a.png costs one, bad.png a second whose
// failure is remembered, and missing.png none. After the skin changes, width 5 instead of 3 shows
// the old a.png is not served again.
TEST(PaintManagerImages, DecodesEachFileOnceAndRemembersBadOnes) {
  vela_test::TempDir temp;
  int decodes = 0;
  CPaintManagerUI manager(nullptr, ui_test::FakeDecoder(&decodes));
  EXPECT_EQ(manager.GetImage(L"a.png"), nullptr);  // no skin yet
  manager.SetSkin(ui_test::MakeSkin(temp, {{"a.png", "IMG 3x4"}, {"bad.png", "junk"}}));
  const Image* first = manager.GetImage(L"a.png");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width(), 3);
  EXPECT_EQ(manager.GetImage(L"a.png"), first);
  EXPECT_EQ(decodes, 1);
  EXPECT_EQ(manager.GetImage(L"bad.png"), nullptr);
  EXPECT_EQ(manager.GetImage(L"bad.png"), nullptr);
  EXPECT_EQ(decodes, 2);
  EXPECT_EQ(manager.GetImage(L"missing.png"), nullptr);
  EXPECT_EQ(manager.GetImage(L"missing.png"), nullptr);
  EXPECT_EQ(decodes, 2);  // nothing to decode
  // Another skin: its own images.
  manager.SetSkin(ui_test::MakeSkin(temp, {{"a.png", "IMG 5x5"}}));
  ASSERT_NE(manager.GetImage(L"a.png"), nullptr);
  EXPECT_EQ(manager.GetImage(L"a.png")->width(), 5);
}

// Records the timer events it receives.
class TimerControl : public CControlUI {
 public:
  explicit TimerControl(std::vector<uintptr_t>* ticks) : ticks_(ticks) {}
  void DoEvent(TEventUI& event) override {
    // wparam carries the id given to SetTimer, which is what the tests compare.
    if (event.type == EventType::kTimer) ticks_->push_back(event.wparam);
  }

 private:
  std::vector<uintptr_t>* ticks_;
};

// The variable is set before Backend::Get is called here. The static initialiser runs once per
// process and installs a clock that nothing moves, so real time plays no part in the ticks.
OffscreenBackend& TestBackend() {
  kd_common::os::set_environment_variable("VELA_UI", "offscreen");
  static OffscreenBackend* backend = [] {
    auto* offscreen = dynamic_cast<OffscreenBackend*>(&Backend::Get());
    static int64_t now = 0;
    if (offscreen != nullptr) offscreen->SetClockForTest([] { return now; });
    return offscreen;
  }();
  return *backend;
}

// A manager whose tree is a container holding one control that records its ticks; time is the
// offscreen backend's test clock.
class PaintManagerTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(&backend_, nullptr);
    timers_before_ = backend_.timer_count();
    auto root = std::make_unique<CContainerUI>();
    auto control = std::make_unique<TimerControl>(&ticks_);
    timed_ = control.get();
    root->Add(std::move(control));
    container_ = root.get();
    manager_.SetRoot(std::move(root));
  }

  OffscreenBackend& backend_ = TestBackend();
  size_t timers_before_ = 0;
  // Declared before manager_ and so destroyed after it, because the control in the manager's tree
  // holds a pointer to this vector.
  std::vector<uintptr_t> ticks_;
  CPaintManagerUI manager_{nullptr};
  CControlUI* timed_ = nullptr;
  CContainerUI* container_ = nullptr;
};

// Advancing by 100 makes timer 7 due at 50 and 100 and timer 8 at 100 only, hence 7, 7, 8. Once 7
// is killed, the next 100 brings just 8, and one timer stays registered.
TEST_F(PaintManagerTimers, TicksReachTheControlUntilKilled) {
  ASSERT_TRUE(manager_.SetTimer(timed_, 7, 50));
  ASSERT_TRUE(manager_.SetTimer(timed_, 8, 100));
  backend_.AdvanceForTest(100);
  EXPECT_EQ(ticks_, (std::vector<uintptr_t>{7, 7, 8}));
  manager_.KillTimer(timed_, 7);
  ticks_.clear();
  backend_.AdvanceForTest(100);
  EXPECT_EQ(ticks_, (std::vector<uintptr_t>{8}));
  manager_.FireTimer(timed_, 7);  // no longer set: nothing
  manager_.FireTimer(timed_, 8);
  EXPECT_EQ(ticks_, (std::vector<uintptr_t>{8, 8}));
  EXPECT_EQ(backend_.timer_count(), timers_before_ + 1);
}

// Removing the inner control must take its two timers and leave the container's; dropping the root
// then takes the last one. timed_ dangles after Remove and must not be used again.
TEST_F(PaintManagerTimers, DestroyingAControlStopsItsTimers) {
  ASSERT_TRUE(manager_.SetTimer(timed_, 1, 10));
  ASSERT_TRUE(manager_.SetTimer(timed_, 2, 10));
  ASSERT_TRUE(manager_.SetTimer(container_, 3, 10));
  EXPECT_EQ(backend_.timer_count(), timers_before_ + 3);
  ASSERT_TRUE(container_->Remove(timed_));
  EXPECT_EQ(backend_.timer_count(), timers_before_ + 1);
  backend_.AdvanceForTest(50);  // a stale tick would reach freed memory here
  // The container's own timer was still set during the advance, but a plain container records
  // nothing here, so an entry could only come from the removed control.
  EXPECT_TRUE(ticks_.empty());
  manager_.SetRoot(nullptr);
  EXPECT_EQ(backend_.timer_count(), timers_before_);
}

}  // namespace
}  // namespace ui
