/*
 * Exercises the offscreen backend, which runs the UI without a display: posted tasks, timers,
 * nested loops, settings from the environment, and windows that paint into images in memory. Work
 * is queued first and takes effect when the test's thread runs the loop, so most checks follow
 * RunUntilIdle, RunLoop or AdvanceForTest. Timer tests replace the clock with a number they move
 * themselves and so never sleep. Tests that set environment variables change state of the whole
 * process and unset them again before they end.
 */
#include "ui_toolkit/offscreen/host_offscreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kd_common/os/environment.h"

namespace ui {
namespace {

TEST(OffscreenPost, TasksFromManyThreadsAllArriveInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kTasksEach = 2000;
  OffscreenBackend backend;
  std::vector<std::pair<int, int>> arrived;  // UI thread only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&backend, &arrived, t] {
      for (int i = 0; i < kTasksEach; ++i) {
        // The worker only queues the task. The append happens later on the thread running the
        // loop, which is why the vector needs no lock. The loop's t and i are captured by value
        // because they are gone or changed by then.
        backend.Post([&arrived, t, i] { arrived.push_back({t, i}); });
      }
    });
  }
  // Joining first guarantees that all 8000 tasks are queued. Otherwise RunUntilIdle could find the
  // queue empty for a moment and return early.
  for (std::thread& thread : threads) thread.join();
  backend.RunUntilIdle();
  ASSERT_EQ(size_t{kThreads * kTasksEach}, arrived.size());
  // Holds the index expected next from each thread. Tasks of different threads may interleave
  // freely, but those of one thread must arrive as 0, 1, 2 and so on; a lost, repeated or swapped
  // task fails the comparison.
  std::vector<int> next(kThreads, 0);
  for (const auto& [thread, index] : arrived) {
    ASSERT_EQ(next[thread], index) << "thread " << thread;
    ++next[thread];
  }
}

TEST(OffscreenPost, WakesAWaitingLoop) {
  OffscreenBackend backend;
  std::thread::id ran_on;
  std::thread poster([&] {
    backend.Post([&] {
      ran_on = std::this_thread::get_id();
      // Quitting from inside the task lets RunLoop return only after the task has run. If the post
      // comes before the loop starts, the task is simply waiting in the queue.
      backend.QuitLoop();
    });
  });
  backend.RunLoop();  // waits on the condition variable until the post arrives
  poster.join();
  EXPECT_EQ(std::this_thread::get_id(), ran_on);
}

class OffscreenTimers : public ::testing::Test {
 protected:
  OffscreenTimers() {
    backend_.SetClockForTest([this] { return clock_ms_; });
  }
  // A timer that logs its name and the loop's time at each tick.
  uint32_t Logging(const char* name, uint32_t period_ms) {
    return backend_.StartTimer(period_ms, [this, name] {
      // Logs the loop's time during the tick, which must be the timer's own due time and not the
      // end of the whole advance.
      log_.push_back(std::string(name) + "@" + std::to_string(backend_.NowForTest()));
    });
  }
  // Declared before the backend, so the clock callback that reads it has a live value for as long
  // as the backend exists.
  int64_t clock_ms_ = 1000;
  OffscreenBackend backend_;
  std::vector<std::string> log_;
};

TEST_F(OffscreenTimers, FireAtTheirDueTimesInOrderAndStop) {
  uint32_t fast = Logging("fast", 100);
  Logging("slow", 250);
  backend_.RunUntilIdle();
  EXPECT_TRUE(log_.empty()) << "nothing is due before time moves";

  backend_.AdvanceForTest(500);
  // From 1000, the 100 ms timer is due at 1100 to 1500 and the 250 ms timer at 1250 and 1500. Both
  // fall due at 1500, where the one started first fires first.
  EXPECT_EQ((std::vector<std::string>{"fast@1100", "fast@1200", "slow@1250", "fast@1300",
                                      "fast@1400", "fast@1500", "slow@1500"}),
            log_);

  log_.clear();
  backend_.StopTimer(fast);
  // Moves the time from 1500 to 1760, past the slow timer's next due time of 1750 but short of the
  // one after it at 2000.
  backend_.AdvanceForTest(260);
  EXPECT_EQ(std::vector<std::string>{"slow@1750"}, log_);
  EXPECT_EQ(1u, backend_.timer_count());
}

TEST_F(OffscreenTimers, ATickMayStopItsOwnTimer) {
  int ticks = 0;
  // Declared before the timer starts because the callback captures it by reference. It is assigned
  // by the time a tick happens, since ticks come only from the advance below.
  uint32_t id = 0;
  id = backend_.StartTimer(10, [&] {
    ++ticks;
    backend_.StopTimer(id);
  });
  // Covers ten periods of 10 ms, so a timer that was not really stopped during its first tick
  // would show up as further ticks.
  backend_.AdvanceForTest(100);
  EXPECT_EQ(1, ticks);
  EXPECT_EQ(0u, backend_.timer_count());
}

TEST_F(OffscreenTimers, InjectedClockDecidesWhatIsDue) {
  Logging("t", 1000);
  // The timer is due at 1000 + 1000 = 2000. At 1999 it must stay silent, and at exactly 2000 it
  // must fire, so the due time itself counts as due.
  clock_ms_ += 999;
  backend_.RunUntilIdle();
  EXPECT_TRUE(log_.empty());
  clock_ms_ += 1;
  backend_.RunUntilIdle();
  EXPECT_EQ(std::vector<std::string>{"t@2000"}, log_);
}

TEST(OffscreenLoops, QuitLoopEndsTheInnermost) {
  OffscreenBackend backend;
  std::vector<std::string> steps;
  backend.Post([&] {
    steps.push_back("outer task");
    backend.Post([&] {
      steps.push_back("inner task");
      backend.QuitLoop();
    });
    // Runs a second loop inside a task of the first. It picks up the task just queued, whose quit
    // must end this loop only, so the line after it still executes.
    backend.RunLoop();
    steps.push_back("inner returned");
    // The outer loop needs a quit of its own; the one in the inner task was used up by the inner
    // loop.
    backend.QuitLoop();
  });
  backend.RunLoop();
  EXPECT_EQ((std::vector<std::string>{"outer task", "inner task", "inner returned"}), steps);
}

TEST(OffscreenLoops, ASecondQuitIsRememberedForTheLoopAround) {
  OffscreenBackend backend;
  std::vector<std::string> steps;
  backend.Post([&] {
    backend.Post([&] {
      // The first call ends the inner loop. The second finds that loop already ending and must be
      // kept for the outer one, which then stops before taking another task.
      backend.QuitLoop();
      backend.QuitLoop();
    });
    backend.RunLoop();
    steps.push_back("inner returned");
    // Queued behind: runs only when the outer loop failed to end.
    backend.Post([&] {
      steps.push_back("outer still running");
      // Keeps a failing run from hanging: if the second quit were lost, this task would still end
      // the outer loop, and the extra step would fail the comparison.
      backend.QuitLoop();
    });
  });
  backend.RunLoop();
  EXPECT_EQ(std::vector<std::string>{"inner returned"}, steps);
}

// The two strings are raw values of the screen and DPI settings, with nullptr for a variable that
// is not set.
struct ScreenCase {
  const char* screen;
  const char* dpi;
  int width, height, expected_dpi;
};

class OffscreenScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(OffscreenScreen, ParsesOrFallsBack) {
  const ScreenCase& c = GetParam();
  ScreenInfo info = OffscreenScreenFromEnv(c.screen, c.dpi);
  EXPECT_EQ(c.width, info.width);
  EXPECT_EQ(c.height, info.height);
  EXPECT_EQ(c.expected_dpi, info.dpi);
  EXPECT_EQ(0, info.work_area.left);
  EXPECT_EQ(0, info.work_area.top);
  // The work area is the full screen: no room is taken off for a taskbar.
  EXPECT_EQ(c.width, info.work_area.right);
  EXPECT_EQ(c.height, info.work_area.bottom);
}

// The rows pin the limits: sides from 1 to 16384 and DPI from 48 to 960 are accepted, and one step
// outside falls back. A single bad side discards both, so "16385x100" gives 1920x1080. Size and
// DPI fall back independently: an empty size with "120" keeps 120. Leading blanks, trailing text
// and numbers too long to fit are refused as well.
INSTANTIATE_TEST_SUITE_P(
    Values, OffscreenScreen,
    ::testing::Values(
        ScreenCase{nullptr, nullptr, 1920, 1080, 96}, ScreenCase{"1280x720", "144", 1280, 720, 144},
        ScreenCase{"16384x16384", "960", 16384, 16384, 960}, ScreenCase{"1x1", "48", 1, 1, 48},
        ScreenCase{"16385x100", "47", 1920, 1080, 96}, ScreenCase{"0x600", "961", 1920, 1080, 96},
        ScreenCase{"800x0", "0", 1920, 1080, 96}, ScreenCase{"800", "-96", 1920, 1080, 96},
        ScreenCase{"800x600x24", "96.5", 1920, 1080, 96},
        ScreenCase{" 800x600", " 120", 1920, 1080, 96}, ScreenCase{"-800x600", "", 1920, 1080, 96},
        ScreenCase{"99999999999999999999x1", "99999999999", 1920, 1080, 96},
        ScreenCase{"x", "abc", 1920, 1080, 96}, ScreenCase{"", "120", 1920, 1080, 120}));

TEST(OffscreenScreen, ReadsTheEnvironment) {
  kd_common::os::set_environment_variable("VELA_UI_SCREEN", "1024x768");
  kd_common::os::set_environment_variable("VELA_UI_DPI", "192");
  OffscreenBackend backend;
  ScreenInfo info = backend.PrimaryScreen();
  // The variables are removed as soon as the value is read, so later tests in this process do not
  // inherit them.
  kd_common::os::unset_environment_variable("VELA_UI_SCREEN");
  kd_common::os::unset_environment_variable("VELA_UI_DPI");
  EXPECT_EQ(1024, info.width);
  EXPECT_EQ(768, info.height);
  EXPECT_EQ(192, info.dpi);
}

TEST(OffscreenAnswer, ComesFromTheEnvironment) {
  const std::pair<const char*, int> cases[] = {{nullptr, 0}, {"0", 0},  {"1", 1},  {"2", 2},
                                               {"3", 0},     {"-1", 0}, {"1 ", 0}, {"", 0},
                                               {"yes", 0},   {"01", 0}};
  // One backend serves all the rows, so the answer has to be read from the environment at each
  // call, not once at construction.
  OffscreenBackend backend;
  for (const auto& [value, expected] : cases) {
    if (value) {
      kd_common::os::set_environment_variable("VELA_UI_DIALOG_ANSWER", value);
    } else {
      kd_common::os::unset_environment_variable("VELA_UI_DIALOG_ANSWER");
    }
    // Starts at a value no row expects, so a call that returned true without writing an answer
    // would be noticed.
    int answer = -1;
    EXPECT_TRUE(backend.AutomaticAnswer(&answer));
    EXPECT_EQ(expected, answer) << (value ? value : "(unset)");
  }
  kd_common::os::unset_environment_variable("VELA_UI_DIALOG_ANSWER");
}

// Paints a blue square in the top-left corner and counts the paints.
class CountingEvents : public WindowEvents {
 public:
  void OnPaint(Canvas& canvas) override {
    ++paints;
    canvas.FillRect({0, 0, 10, 10}, 0xff0000ff);
  }
  void OnMouse(const MouseEvent&) override {}
  void OnKey(Key, bool) override {}
  void OnCloseRequest() override {}
  bool IsCaption(int, int) override { return false; }
  int paints = 0;
};

class OffscreenWindowTest : public ::testing::Test {
 protected:
  // The cast holds because the window comes from the offscreen backend; it gives access to the
  // recorded state that HostWindow does not offer.
  OffscreenWindow& Window() { return static_cast<OffscreenWindow&>(*host_); }
  OffscreenBackend backend_;
  CountingEvents events_;
  // Declared last, so it is created after the backend and the events object it uses and destroyed
  // before them.
  std::unique_ptr<HostWindow> host_ = backend_.CreateHostWindow(&events_, nullptr, true);
};

TEST_F(OffscreenWindowTest, InvalidatesCoalesceIntoOnePaintOfTheWindowsSize) {
  // Bounds are left, top, right, bottom: 160 - 100 and 90 - 50 give the 60x40 image expected
  // below.
  host_->SetBounds({100, 50, 160, 90});
  host_->Show();
  host_->Invalidate();
  host_->Invalidate();
  host_->Invalidate();
  backend_.RunUntilIdle();
  EXPECT_EQ(1, events_.paints);
  EXPECT_EQ(1, Window().paint_count());
  ASSERT_TRUE(Window().image());
  EXPECT_EQ(60, Window().image()->width());
  EXPECT_EQ(40, Window().image()->height());
  // The filled rectangle excludes its right and bottom edges, so (9, 9) is the last painted pixel
  // on the diagonal and (10, 10) is still zero.
  EXPECT_EQ(0xff0000ffu, Window().image()->PixelAt(9, 9));
  EXPECT_EQ(0u, Window().image()->PixelAt(10, 10));

  // A finished paint must clear the pending state; otherwise this request would be merged into one
  // that has already run.
  host_->Invalidate();
  backend_.RunUntilIdle();
  EXPECT_EQ(2, events_.paints);
}

TEST_F(OffscreenWindowTest, HiddenWindowsDoNotPaint) {
  host_->SetBounds({0, 0, 20, 20});
  host_->Invalidate();
  backend_.RunUntilIdle();
  EXPECT_EQ(0, events_.paints);
  EXPECT_FALSE(Window().image());
}

TEST_F(OffscreenWindowTest, APaintQueuedForADestroyedWindowDoesNothing) {
  host_->SetBounds({0, 0, 20, 20});
  host_->Show();
  // The window goes away before the loop runs, so its queued paint must notice this and not reach
  // the events object.
  host_.reset();
  backend_.RunUntilIdle();
  EXPECT_EQ(0, events_.paints);
}

TEST_F(OffscreenWindowTest, KeepsWhatTheSettersGave) {
  host_->SetTitle("标题");
  host_->SetClass("velalauncher");
  EXPECT_EQ("velalauncher", Window().class_name());
  EXPECT_FALSE(host_->SetIconImages({}));
  EXPECT_TRUE(Window().icon_sizes().empty());
  // The image bytes are not real pictures; the recorded sizes come from the width and height given
  // beside them.
  EXPECT_TRUE(host_->SetIconImages({IconImage{16, 16, "a"}, IconImage{48, 40, "b"}}));
  ASSERT_EQ(2u, Window().icon_sizes().size());
  EXPECT_EQ(48, Window().icon_sizes()[1].cx);
  EXPECT_EQ(40, Window().icon_sizes()[1].cy);
  host_->SetSensitive(false);
  host_->SetBounds({1, 2, 3, 4});
  EXPECT_EQ("标题", Window().title());
  EXPECT_FALSE(Window().sensitive());
  EXPECT_EQ(2, host_->Bounds().top);
  EXPECT_FALSE(host_->IsVisible());
  host_->Show();
  EXPECT_TRUE(host_->IsVisible());
  host_->Minimize();
  EXPECT_TRUE(Window().minimized());
  // Raising also restores a minimized window, not just its place in front.
  host_->Raise();
  EXPECT_FALSE(Window().minimized());
  host_->Hide();
  EXPECT_FALSE(host_->IsVisible());
}

TEST_F(OffscreenWindowTest, IconMustBeARegularFile) {
  std::string file = ::testing::TempDir() + "/offscreen_icon.png";
  // Creates an empty file, so acceptance depends on the path being a regular file and not on its
  // contents. The directory and the absent path are the two refusals.
  FILE* out = fopen(file.c_str(), "w");
  ASSERT_TRUE(out);
  fclose(out);
  EXPECT_TRUE(host_->SetIconFromFile(file));
  EXPECT_FALSE(host_->SetIconFromFile(::testing::TempDir()));
  EXPECT_FALSE(host_->SetIconFromFile(file + ".missing"));
}

}  // namespace
}  // namespace ui
