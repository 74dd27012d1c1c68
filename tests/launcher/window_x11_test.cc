// The real window on an X display (Xvfb), driven with real input through xdotool: the update
// road, retry, cancel, Alt+F4 and Escape on the failure dialog, closing the main window during a
// download, and a channel skin taken over the built-in one (and left when its main layout is
// broken).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kd_common/md5.h"
#include "support/channel_answer.h"
#include "support/xvfb_session.h"
#include "ui_toolkit/skin_archive.h"
#include "window_fixture.h"

namespace vela_test {
namespace {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class WindowX11 : public WindowRoadTest {
 protected:
  static void SetUpTestSuite() { x_ = new XvfbSession(1920, 1080, 96); }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }

  void SetUp() override {
    WindowRoadTest::SetUp();
    ASSERT_TRUE(x_->ok()) << x_->error();
    SetEnv("DISPLAY", x_->display());
    SetEnv("VELA_UI", "gtk");
    SetEnv("NO_AT_BRIDGE", "1");
  }

  // The id of the first visible window xdotool finds by what (--name TITLE, --pid PID), once
  // there is one (20 s at most).
  std::string AwaitWindow(const std::string& how, const std::string& what) {
    std::string id;
    WaitUntil(
        [&] {
          std::string out;
          if (x_->Run({"xdotool", "search", "--onlyvisible", how, what}, &out) != 0) return false;
          std::istringstream(out) >> id;
          return !id.empty();
        },
        20);
    return id;
  }
  // The window that stands over another (WM_TRANSIENT_FOR) among the launcher's windows (of
  // its class), once there is one (20 s at most): the failure dialog.
  std::string AwaitDialog() {
    std::string dialog;
    WaitUntil(
        [&] {
          std::string out;
          if (x_->Run({"xdotool", "search", "--onlyvisible", "--class", kWindowClass}, &out) != 0)
            return false;
          std::istringstream ids(out);
          for (std::string id; ids >> id;) {
            if (!Property(id, "WM_TRANSIENT_FOR").empty()) dialog = id;
          }
          return !dialog.empty();
        },
        20);
    return dialog;
  }
  // One X property of a window as xprop prints it after its type: after "NAME(TYPE) = " or
  // "NAME(TYPE): " ("" when the window has none: "NAME:  not found.").
  std::string Property(const std::string& id, const std::string& name) {
    std::string out;
    x_->Run({"xprop", "-id", id, name}, &out);
    const size_t type_end = out.find(')');
    if (type_end == std::string::npos) return "";
    size_t at = type_end + 1;
    if (out.compare(at, 3, " = ") == 0) {
      at += 3;
    } else if (out.compare(at, 2, ": ") == 0) {
      at += 2;
    } else {
      return "";
    }
    return out.substr(at, out.find('\n', at) - at);
  }
  Geometry GeometryOf(const std::string& id) {
    std::string out;
    Geometry g;
    x_->Run({"xdotool", "getwindowgeometry", "--shell", id}, &out);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") g.x = value;
      if (key == "Y") g.y = value;
      if (key == "WIDTH") g.width = value;
      if (key == "HEIGHT") g.height = value;
    }
    return g;
  }
  void Click(const std::string& id, int x, int y) {
    const Geometry g = GeometryOf(id);
    // No --sync: it waits for the pointer to move, and it may already be there.
    x_->Run({"xdotool", "mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "sleep",
             "0.1", "click", "1"},
            nullptr);
  }
  void Keys(const std::string& id, const std::string& keys) {
    x_->Run({"xdotool", "windowfocus", "--sync", id, "key", "--clearmodifiers", keys}, nullptr);
  }
  // The colour of one pixel of a PNG, as ImageMagick writes it ("srgb(255,0,0)").
  std::string PixelOf(const std::string& png, int x, int y) {
    std::string out;
    RunWithDisplay({"convert-im6.q16", png, "-format",
                    "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"},
                   &out);
    return out;
  }

  // An update whose first transfer breaks off: the launcher runs into its failure dialog. Returns
  // the launcher's pid and sets *dialog to the dialog's window.
  int SpawnToTheFailureDialog(std::string* dialog) {
    PublishNextRelease(true, 300000);
    StartService({"--drop-after", "100000", "--drop-times", "1"});
    const int launcher = SpawnLauncher({Inst("velalauncher.exe")});
    if (launcher > 0) *dialog = AwaitDialog();
    return launcher;
  }

  // The failure dialog's buttons, in its own pixels (it is never scaled).
  static constexpr int kCancelX = 24 + 68, kRetryX = 168 + 68, kButtonY = 114 + 21;

  // The class the launcher gives its windows.
  static constexpr const char* kWindowClass = "velalauncher";

  static XvfbSession* x_;
};

XvfbSession* WindowX11::x_ = nullptr;

TEST_F(WindowX11, TheUpdateRoadInstallsTheFilesAndStartsTheClient) {
  PublishNextRelease(true, 300000);
  StartService();

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_TRUE(ReadFile(Inst("data/level.dat")) == LevelData(300000)) << LogText();
  ASSERT_EQ(WaitForClientStarts(1).size(), 1u);
  const std::vector<std::string> shots = Snapshots(kMainClass);
  ASSERT_GE(shots.size(), 2u);
  EXPECT_EQ(PngSize(shots.front()), std::make_pair(730, 500));
}

// What a task bar shows of the launcher: both windows carry its class (which its desktop
// entry's StartupWMClass names) and the same title, the main window its icon in every size.
TEST_F(WindowX11, BothWindowsCarryTheLaunchersClassAndTitleTheMainOneItsIcon) {
  std::string dialog;
  const int launcher = SpawnToTheFailureDialog(&dialog);
  ASSERT_GT(launcher, 0);
  ASSERT_FALSE(dialog.empty());
  const std::string owner = Property(dialog, "WM_TRANSIENT_FOR");
  const std::string main = owner.substr(owner.rfind(' ') + 1);
  ASSERT_EQ(main.rfind("0x", 0), 0u) << owner;

  const std::string both_names = std::string("\"") + kWindowClass + "\", \"" + kWindowClass + "\"";
  EXPECT_EQ(Property(main, "WM_CLASS"), both_names);
  EXPECT_EQ(Property(dialog, "WM_CLASS"), both_names);
  const std::string title = Property(main, "_NET_WM_NAME");
  EXPECT_FALSE(title.empty());
  EXPECT_EQ(Property(dialog, "_NET_WM_NAME"), title);
  EXPECT_EQ(title.find("update_failed_wnd"), std::string::npos) << title;

  std::string icons;
  x_->Run({"xprop", "-id", main, "_NET_WM_ICON"}, &icons);
  // The sizes a task bar, a switcher and a title bar ask for (one X request carries no more
  // than the images up to 96 pixels).
  for (int side : {16, 32, 48, 96}) {
    const std::string size = std::to_string(side) + " x " + std::to_string(side);
    EXPECT_NE(icons.find("Icon (" + size + ")"), std::string::npos) << size;
  }
  Click(dialog, kCancelX, kButtonY);
  EXPECT_EQ(kd_common::os::wait_process(launcher), 0);
}

TEST_F(WindowX11, RetryOnTheFailureDialogRunsTheWorkAgain) {
  std::string dialog;
  const int launcher = SpawnToTheFailureDialog(&dialog);
  ASSERT_GT(launcher, 0);
  ASSERT_FALSE(dialog.empty());
  EXPECT_EQ(GeometryOf(dialog).width, 328);
  Click(dialog, kRetryX, kButtonY);
  EXPECT_EQ(kd_common::os::wait_process(launcher), 0);
  EXPECT_TRUE(ReadFile(Inst("data/level.dat")) == LevelData(300000)) << LogText();
  ASSERT_EQ(WaitForClientStarts(1).size(), 1u);
}

struct EndCase {
  const char* what;
  const char* keys;  // typed on the dialog; nullptr: click cancel
};

class DialogEnd : public WindowX11, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DialogEnd, EndsTheLauncherWithExitCode0AndNothingInstalled) {
  std::string dialog;
  const int launcher = SpawnToTheFailureDialog(&dialog);
  ASSERT_GT(launcher, 0);
  ASSERT_FALSE(dialog.empty());

  // Escape is swallowed: the dialog stays and the launcher waits.
  Keys(dialog, "Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(kd_common::os::process_is_running(launcher));
  EXPECT_FALSE(AwaitDialog().empty());

  if (GetParam().keys) {
    Keys(dialog, GetParam().keys);
  } else {
    Click(dialog, kCancelX, kButtonY);
  }
  EXPECT_EQ(kd_common::os::wait_process(launcher), 0);
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 1");
  EXPECT_TRUE(ClientStarts().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, DialogEnd,
                         ::testing::Values(EndCase{"cancel", nullptr},
                                           EndCase{"alt_f4", "alt+F4"}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.what);
                         });

TEST_F(WindowX11, AltF4OnTheMainWindowEndsTheDownloadAtOnce) {
  PublishNextRelease(true, 4 << 20);
  StartService({"--slow-ms", "300"});
  const int launcher = SpawnLauncher({Inst("velalauncher.exe")});
  ASSERT_GT(launcher, 0);
  ASSERT_TRUE(WaitUntil([&] { return !Snapshots(kMainClass).empty(); }, 20));
  const std::string id = AwaitWindow("--pid", std::to_string(launcher));
  ASSERT_FALSE(id.empty());
  Keys(id, "alt+F4");
  EXPECT_EQ(kd_common::os::wait_process(launcher), 0);
  EXPECT_TRUE(ClientStarts().empty());
  EXPECT_FALSE(ReadFile(Inst("data/level.dat")) == LevelData(4 << 20));
}

// A channel skin whose failure dialog is red.
class ChannelSkin : public WindowX11 {
 protected:
  void ServeChannelSkin(bool broken_main_layout) {
    std::string error;
    std::shared_ptr<ui::SkinArchive> builtin =
        ui::SkinArchive::OpenResource("ZIPRES", 129, &error);
    ASSERT_TRUE(builtin) << error;
    std::vector<ZipMember> members;
    for (const char* name :
         {"framework/cancel_btn.png", "framework/retry_btn.png", "framework/feedback.png",
          "framework/warning.png", "framework/update_bg.png", "framework/progress_back.png",
          "framework/progress_front.png", "framework/vscrollbar.png",
          "framework/launch_update_frame.png", "framework/launch_progress_back.png",
          "framework/launch_progress_front.png", "layout/MainWnd.xml",
          "layout/FailedDlg.xml"}) {
      std::string bytes;
      ASSERT_TRUE(builtin->Read(name, &bytes)) << name;
      if (std::string(name) == "layout/FailedDlg.xml") {
        const size_t at = bytes.find("#ff263040");
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 9, "#ffff0000");
      }
      if (std::string(name) == "layout/MainWnd.xml" && broken_main_layout) bytes.resize(100);
      members.push_back({name, bytes});
    }
    ASSERT_TRUE(WriteZip(Release("skins/skinex.zip"), members));
    ChannelAnswer answer;
    answer.update_url = "@SERVICE@/skins/skinex.zip";
    answer.update_md5 = Md5Hex(ReadFile(Release("skins/skinex.zip")));
    WriteFile(Release("channel.json"), ChannelAnswerJson(answer));
  }

  // A failed client start: the window opens on the failure dialog, cancelled by a click.
  void RunToTheDialogAndCancel() {
    std::filesystem::remove(Inst("velagc.exe"));
    StartService();
    const int launcher = SpawnLauncher({Inst("velalauncher.exe")});
    ASSERT_GT(launcher, 0);
    const std::string dialog = AwaitDialog();
    ASSERT_FALSE(dialog.empty());
    ASSERT_TRUE(WaitUntil([&] { return !Snapshots(kDialogClass).empty(); }));
    Click(dialog, kCancelX, kButtonY);
    EXPECT_EQ(kd_common::os::wait_process(launcher), 0);
  }
};

TEST_F(ChannelSkin, ReplacesTheBuiltInOne) {
  ServeChannelSkin(false);
  RunToTheDialogAndCancel();
  ASSERT_TRUE(std::filesystem::exists(Inst("res/skinex.zip")));
  EXPECT_EQ(PixelOf(Snapshots(kDialogClass).front(), 5, 5), "srgb(255,0,0)");
  EXPECT_EQ(LogCount("skin config error!!"), 0);
}

TEST_F(ChannelSkin, WithABrokenMainLayoutTheMainWindowFallsBackToTheBuiltInOne) {
  ServeChannelSkin(true);
  RunToTheDialogAndCancel();
  EXPECT_EQ(LogCount("skin config error!!"), 1);
  // The dialog has no fallback of its own: its layout still comes from the channel skin.
  EXPECT_EQ(PixelOf(Snapshots(kDialogClass).front(), 5, 5), "srgb(255,0,0)");
}

}  // namespace
}  // namespace vela_test
