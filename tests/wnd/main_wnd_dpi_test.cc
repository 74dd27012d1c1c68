// The window's scale: the largest DPI a screen allows, the steps a monitor's DPI is rounded up
// to, and the window sizes that result.
#include <gtest/gtest.h>

#include "tarn_launcher/wnd/main_wnd.h"
#include "ui_toolkit/paint_manager.h"

namespace {

// Lengths are scaled with rounding to the nearest pixel, as MulDiv does.
struct DpiCase {
  int screen_width;
  int screen_height;
  int monitor_dpi;
  int window_dpi;
  int update_width;  // the update page's 730 x 500 at that DPI
  int update_height;
  int launch_size;   // the launch page's 180 x 180
};

class WindowDpi : public ::testing::TestWithParam<DpiCase> {};

TEST_P(WindowDpi, FollowsTheMonitorUpToWhatTheScreenAllows) {
  const DpiCase& c = GetParam();
  const int window_dpi = MainWnd::StepDpi(c.monitor_dpi,
                                          MainWnd::MaxDpiFor(c.screen_width, c.screen_height));
  EXPECT_EQ(window_dpi, c.window_dpi);
  ui::CPaintManagerUI manager(nullptr);
  manager.SetDPI(window_dpi);
  EXPECT_EQ(manager.ScaleValue(730), c.update_width);
  EXPECT_EQ(manager.ScaleValue(500), c.update_height);
  EXPECT_EQ(manager.ScaleValue(180), c.launch_size);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, WindowDpi,
    ::testing::Values(DpiCase{1920, 1080, 96, 96, 730, 500, 180},
                      DpiCase{1920, 1080, 110, 120, 913, 625, 225},
                      // A full-HD screen never goes above 125 percent.
                      DpiCase{1920, 1080, 144, 120, 913, 625, 225},
                      DpiCase{1920, 1080, 192, 120, 913, 625, 225},
                      DpiCase{1920, 1080, 97, 120, 913, 625, 225},
                      DpiCase{2560, 1440, 96, 96, 730, 500, 180},
                      DpiCase{2560, 1440, 144, 144, 1095, 750, 270},
                      DpiCase{2560, 1440, 150, 168, 1278, 875, 315},
                      DpiCase{2560, 1440, 240, 192, 1460, 1000, 360},
                      DpiCase{3840, 2160, 192, 192, 1460, 1000, 360},
                      DpiCase{1366, 768, 192, 120, 913, 625, 225},
                      // One pixel more than full HD already counts as a large screen.
                      DpiCase{1921, 1080, 192, 192, 1460, 1000, 360}));

TEST(WindowDpiSteps, AboveTheLastStepTheDpiStaysAsItIs) {
  EXPECT_EQ(MainWnd::StepDpi(240, 480), 240);
  EXPECT_EQ(MainWnd::StepDpi(0, 120), 96);
  EXPECT_EQ(MainWnd::StepDpi(-5, 120), 96);
}

}  // namespace
