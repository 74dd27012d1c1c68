// The roads through the window, with the real launcher drawing offscreen: an update of files on
// either page, a failed download retried from the failure dialog, and a failed client start
// retried until the client is there.
#include <gtest/gtest.h>

#include <filesystem>

#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "window_fixture.h"

namespace vela_test {
namespace {

struct PageCase {
  const char* what;
  bool notes;
  int width;  // of the main window's snapshots at 96 DPI
  int height;
};

class UpdatePage : public WindowRoadTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(UpdatePage, InstallsTheFilesAndStartsTheClient) {
  PublishNextRelease(GetParam().notes, 300000);
  StartService();

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 2");
  EXPECT_TRUE(ReadFile(Inst("data/level.dat")) == LevelData(300000)) << LogText();
  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].valid);

  // The window showed its page, and at least the start and the end of the progress.
  const std::vector<std::string> shots = Snapshots(kMainClass);
  ASSERT_GE(shots.size(), 2u);
  for (const std::string& shot : shots) {
    EXPECT_EQ(PngSize(shot), std::make_pair(GetParam().width, GetParam().height)) << shot;
  }
  EXPECT_TRUE(Snapshots(kDialogClass).empty());
  EXPECT_EQ(LogCount("max_dpi = 120"), 1);
  EXPECT_EQ(kd_common::wide_to_utf8(kd_common::profile_read_string(
                kd_common::ansi_to_wide(Inst("config/config.ini")), L"Install", L"flag", L"",
                16)),
            "1");
}

INSTANTIATE_TEST_SUITE_P(Pages, UpdatePage,
                         ::testing::Values(PageCase{"notes", true, 730, 500},
                                           PageCase{"silent", false, 180, 180}),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                           return std::string(info.param.what);
                         });

using FailedDownload = WindowRoadTest;

TEST_F(FailedDownload, ShowsTheFailureDialogAndRetryCompletesTheUpdate) {
  PublishNextRelease(true, 300000);
  // The first transfer of a file breaks off; the one after it goes through.
  StartService({"--drop-after", "100000", "--drop-times", "1"});
  SetEnv("VELA_UI_DIALOG_ANSWER", "1");

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(Snapshots(kDialogClass).size(), 1u);
  EXPECT_TRUE(ReadFile(Inst("data/level.dat")) == LevelData(300000)) << LogText();
  ASSERT_EQ(WaitForClientStarts(1).size(), 1u);
}

TEST_F(FailedDownload, CancelEndsTheLauncherWithNothingInstalled) {
  PublishNextRelease(true, 300000);
  StartService({"--drop-after", "100000", "--drop-times", "1"});
  SetEnv("VELA_UI_DIALOG_ANSWER", "0");

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(Snapshots(kDialogClass).size(), 1u);
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 1");
  EXPECT_TRUE(ClientStarts().empty());
}

using FailedStart = WindowRoadTest;

// No update and no client: the window opens on the failure dialog; retry starts the client
// again, and once it is there the launcher ends.
TEST_F(FailedStart, RetryStartsTheClientOnceItIsThere) {
  StartService();
  const std::string client = ReadFile(Inst("velagc.exe"));
  std::filesystem::remove(Inst("velagc.exe"));
  SetEnv("VELA_UI_DIALOG_ANSWER", "1");

  const int launcher = SpawnLauncher({Inst("velalauncher.exe")});
  ASSERT_GT(launcher, 0);
  EXPECT_TRUE(WaitUntil([&] { return LogCount("scene[1002]code[") >= 2; }));
  EXPECT_TRUE(kd_common::os::process_is_running(launcher));
  WriteFile(Inst("velagc.exe"), client, 0755);
  EXPECT_EQ(kd_common::os::wait_process(launcher), 0);
  ASSERT_EQ(WaitForClientStarts(1).size(), 1u);
  EXPECT_GE(Snapshots(kDialogClass).size(), 2u);
  // The page of a failed start is no page: the main window was never shown.
  EXPECT_TRUE(Snapshots(kMainClass).empty());
  EXPECT_EQ(Requests("/update.xml").size(), 0u);
}

}  // namespace
}  // namespace vela_test

namespace vela_test {
namespace {

using WaitingWindow = WindowRoadTest;

// The launcher waits up to ten seconds for a running client to end before it starts the update;
// the window is up and painted meanwhile, not frozen until the wait is over.
TEST_F(WaitingWindow, PaintsWhileTheClientOfAnEarlierStartStillRuns) {
  PublishNextRelease(true, 4096);
  StartService();
  SetEnv("VELAGC_KEEP_INVALID", "1");
  SetEnv("VELAGC_STAY_SECONDS", "4");
  const int earlier =
      SpawnProduct(Inst("velagc.exe"), {Inst("velagc.exe"), "--data=from-an-earlier-start"});
  ASSERT_GT(earlier, 0);
  unsetenv("VELAGC_KEEP_INVALID");
  SetEnv("VELAGC_STAY_SECONDS", "60");
  ASSERT_TRUE(WaitUntil([&] { return ClientStarts().size() == 1; }));

  const int launcher = SpawnLauncher({Inst("velalauncher.exe")});
  ASSERT_GT(launcher, 0);
  ASSERT_TRUE(WaitUntil([&] { return !Snapshots(kMainClass).empty(); }));
  // Painted while the earlier client runs and before any file was asked for.
  EXPECT_TRUE(kd_common::os::process_is_running(static_cast<uint32_t>(earlier)));
  EXPECT_TRUE(Requests("/files/product/data/level.dat").empty());

  EXPECT_EQ(kd_common::os::wait_process(earlier), 0);
  EXPECT_EQ(kd_common::os::wait_process(launcher), 0);
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 2");
  const std::vector<ClientStart> starts = WaitForClientStarts(2);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_TRUE(starts[1].valid);
}

}  // namespace
}  // namespace vela_test
