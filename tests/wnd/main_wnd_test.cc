// The main window's progress slot as the update worker calls it: numbers go to the bar of the
// window's page only, code -1 is ignored, and code 1001 brings up the failure dialog, whose cancel
// ends the process with exit code 0. The window is made with a mode that starts no work, so no
// core is needed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "tarn_launcher/wnd/dui_callback.h"
#include "kd_common/os/environment.h"
#include "tarn_launcher/wnd/launch_progress_ui.h"
#include "tarn_launcher/wnd/main_wnd.h"
#include "tarn_launcher/wnd/update_progress_ui.h"

namespace {

constexpr int32_t kModeWithoutWork = 5;

class MainWndProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    kd_common::os::set_environment_variable("VELA_UI", "offscreen");
    kd_common::os::unset_environment_variable("VELA_UI_DIALOG_ANSWER");
    kd_common::os::unset_environment_variable("VELA_UI_SNAPSHOT_DIR");
    control_registry::RegisterLauncherControls();
  }
  std::shared_ptr<MainWnd> Make(int32_t page) {
    auto window = std::make_shared<MainWnd>();
    window->SetMode(kModeWithoutWork, page);
    EXPECT_TRUE(window->CreateWnd(L"Vela"));
    return window;
  }
};

struct SlotCase {
  int32_t page;
  int32_t code;
  int update_value;  // what each bar shows after a tick
  int launch_value;
};

TEST_F(MainWndProgress, NumbersReachOnlyThePagesBar) {
  const SlotCase cases[] = {{1, 1000, 40, 0},  {3, 1000, 0, 50}, {2, 1000, 0, 0},
                            {1, -1, 0, 0},     {3, -1, 0, 0},    {1, 1002, 40, 0}};
  for (const SlotCase& c : cases) {
    std::shared_ptr<MainWnd> window = Make(c.page);
    auto* update =
        window->paint_manager().FindControlAs<UpdateProgressUI>(L"dl_progress", L"UpdateProgress");
    auto* launch = window->paint_manager().FindControlAs<LaunchProgressUI>(L"launch_progress",
                                                                           L"LaunchProgress");
    ASSERT_TRUE(update && launch);
    update->Start();
    launch->Start();
    // From the worker's thread, as the engine calls it.
    std::thread([&] { window->OnProgress(c.code, 100, 40); }).join();
    window->paint_manager().FireTimer(update, UpdateProgressUI::TIMER_UPDATE_PROGRESS);
    window->paint_manager().FireTimer(launch, LaunchProgressUI::TIMER_LAUNCH_PROGRESS);
    EXPECT_EQ(update->GetValue(), c.update_value) << c.page << " " << c.code;
    EXPECT_EQ(launch->GetValue(), c.launch_value) << c.page << " " << c.code;
  }
}

using MainWndFailure = MainWndProgress;

TEST_F(MainWndFailure, AFailedUpdateShowsTheDialogWhoseCancelEndsTheProcessWithCode0) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::shared_ptr<MainWnd> window = Make(1);
        std::thread([&] { window->OnProgress(1001, 100, 40); }).join();
        window->RunMessageLoop();
        std::exit(3);  // the loop never ends on this road
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
