// The two progress bars: what a tick shows for the byte counts the worker stored, and how
// Start, Stop and Finish leave the bar and its label.
#include <gtest/gtest.h>

#include "tarn_launcher/wnd/launch_progress_ui.h"
#include "tarn_launcher/wnd/update_progress_ui.h"
#include "wnd_fixture.h"

namespace vela_test {
namespace {

// The field what becomes the test's name suffix, so it must be unique and hold only letters,
// digits and underscores. A text of "before" is the label's initial text and means the tick left
// it alone.
struct TickCase {
  const char* what;
  bool launch;  // the launch page's bar, else the update page's
  int64_t total;
  int64_t done;
  int value;
  const wchar_t* text;
};

class ProgressTick : public ControlTree, public ::testing::WithParamInterface<TickCase> {};

TEST_P(ProgressTick, ShowsTheShareOfBytesDone) {
  const TickCase& c = GetParam();
  // Both branches are cast to the base because the conditional operator finds no common type for
  // two sibling pointers.
  ProgressBarUI* bar =
      c.launch ? static_cast<ProgressBarUI*>(Build<LaunchProgressUI>(
                     L"LaunchProgress", L"launch_progress", L"launch_percent_text"))
               : static_cast<ProgressBarUI*>(
                     Build<UpdateProgressUI>(L"UpdateProgress", L"dl_progress", L"percent_text"));
  ASSERT_NE(bar, nullptr);
  bar->BindLabel();
  ASSERT_EQ(bar->label(), label_);
  // Start must come before SetProgress: it clears the stored counts, and without it the tick is
  // not delivered.
  bar->Start();
  bar->SetProgress(c.total, c.done);
  manager_.FireTimer(bar, c.launch ? LaunchProgressUI::TIMER_LAUNCH_PROGRESS
                                   : UpdateProgressUI::TIMER_UPDATE_PROGRESS);
  EXPECT_EQ(bar->GetValue(), c.value);
  EXPECT_EQ(label_->GetText(), c.text);
}

// The update bar truncates while its text rounds to one decimal: 3749 of 10000 is 37.49 percent,
// so the bar shows 37 and the text 37.5%. Counts above the total are held at 100. The launch bar
// starts ten points ahead, so 0 bytes show 10 and half of 2^40 shows 50 + 10 = 60, with counts too
// large for 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Counts, ProgressTick,
    ::testing::Values(
        TickCase{"update_nothing_done", false, 1000, 0, 0, L"正在更新中...0.0%"},
        TickCase{"update_just_under_37_5", false, 10000, 3749, 37, L"正在更新中...37.5%"},
        TickCase{"update_almost_done", false, 1000, 999, 99, L"正在更新中...99.9%"},
        TickCase{"update_done", false, 1000, 1000, 100, L"正在更新中...100%"},
        TickCase{"update_done_above_total", false, 1000, 5000, 100, L"正在更新中...100%"},
        // Nothing known yet: the bar and the text stay as they were.
        TickCase{"update_total_0", false, 0, 500, 0, L"before"},
        TickCase{"update_total_negative", false, -1, 500, 0, L"before"},
        TickCase{"launch_nothing_done", true, 1000, 0, 10, L"10.0%正在下载中..."},
        TickCase{"launch_90_percent", true, 1000, 900, 100, L"100.0%正在下载中..."},
        TickCase{"launch_95_percent", true, 1000, 950, 99, L"99.0%正在下载中..."},
        TickCase{"launch_done", true, 1000, 1000, 100, L"100%正在下载中..."},
        TickCase{"launch_huge_counts", true, int64_t{1} << 40, int64_t{1} << 39, 60,
                 L"60.0%正在下载中..."}),
    [](const ::testing::TestParamInfo<TickCase>& info) { return std::string(info.param.what); });

using ProgressLife = ControlTree;

TEST_F(ProgressLife, StartStopAndFinishLeaveTheBarAsTheRunNeedsIt) {
  auto* bar = Build<UpdateProgressUI>(L"UpdateProgress", L"dl_progress", L"percent_text");
  ASSERT_NE(bar, nullptr);
  bar->BindLabel();
  const uint32_t tick = UpdateProgressUI::TIMER_UPDATE_PROGRESS;

  // Before Start no timer runs: a tick is not delivered.
  bar->SetProgress(100, 50);
  manager_.FireTimer(bar, tick);
  EXPECT_EQ(bar->GetValue(), 0);

  bar->Start();
  // The 50 of 100 stored before Start is gone, so the total is 0 and the tick leaves bar and label
  // untouched.
  manager_.FireTimer(bar, tick);  // Start cleared the numbers
  EXPECT_EQ(bar->GetValue(), 0);
  EXPECT_EQ(label_->GetText(), L"before");
  bar->SetProgress(100, 50);
  manager_.FireTimer(bar, tick);
  EXPECT_EQ(bar->GetValue(), 50);

  // A failure: back to 0, the text stays, no more ticks.
  bar->Stop();
  EXPECT_EQ(bar->GetValue(), 0);
  EXPECT_EQ(label_->GetText(), L"正在更新中...50.0%");
  // Numbers may still arrive from the worker after Stop. They don't reach the bar, because no
  // timer is left to read them.
  bar->SetProgress(100, 80);
  manager_.FireTimer(bar, tick);
  EXPECT_EQ(bar->GetValue(), 0);

  // A retry starts over from zero.
  bar->Start();
  // Only 20 may show: the 80 stored while stopped was dropped by Start.
  bar->SetProgress(100, 20);
  manager_.FireTimer(bar, tick);
  EXPECT_EQ(bar->GetValue(), 20);

  // Finish fills the bar without a tick and without regard to the stored counts, which still say
  // 20 of 100.
  bar->Finish();
  EXPECT_EQ(bar->GetValue(), 100);
  EXPECT_EQ(label_->GetText(), L"正在更新中...100%");
  // A late report after Finish must not pull the full bar back to 10.
  bar->SetProgress(100, 10);
  manager_.FireTimer(bar, tick);
  EXPECT_EQ(bar->GetValue(), 100);
}

// The empty third argument builds the bar without a label, so BindLabel finds none and label()
// stays null. Ticks and Finish have to cope with that. The bar shows 50 for 40 percent because of
// the launch bar's ten point lead.
TEST_F(ProgressLife, WithoutItsLabelOnlyTheBarMoves) {
  auto* bar = Build<LaunchProgressUI>(L"LaunchProgress", L"launch_progress", L"");
  ASSERT_NE(bar, nullptr);
  bar->BindLabel();
  EXPECT_EQ(bar->label(), nullptr);
  bar->Start();
  bar->SetProgress(100, 40);
  manager_.FireTimer(bar, LaunchProgressUI::TIMER_LAUNCH_PROGRESS);
  EXPECT_EQ(bar->GetValue(), 50);
  bar->Finish();
  EXPECT_EQ(bar->GetValue(), 100);
}

// A control answers to its own tag and to the base tag "Progress", but not to its sibling's, so a
// lookup by tag can't yield the wrong type. The class name carries the "UI" suffix that the tag
// lacks.
TEST_F(ProgressLife, InterfacesAnswerForTheirOwnTagsOnly) {
  auto* update = Build<UpdateProgressUI>(L"UpdateProgress", L"dl_progress", L"");
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->GetInterface(L"UpdateProgress"), update);
  EXPECT_EQ(update->GetInterface(L"LaunchProgress"), nullptr);
  EXPECT_NE(update->GetInterface(L"Progress"), nullptr);
  EXPECT_EQ(update->GetClass(), L"UpdateProgressUI");
  CDuiCallback callback;
  // Tags are matched by exact case, and a tag that is not one of the launcher's own controls, such
  // as Button, gives null.
  EXPECT_EQ(callback.CreateControl(L"updateprogress"), nullptr);
  EXPECT_EQ(callback.CreateControl(L"Button"), nullptr);
}

}  // namespace
}  // namespace vela_test
