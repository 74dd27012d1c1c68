// Failures on the window's roads and the failure dialog's three answers (0 cancel, 1 retry,
// 2 customer service): a download that breaks off on either page, a list that cannot be fetched
// again, a client that cannot start after an update, and a client that cannot start when there
// was nothing to update.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "window_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

constexpr int kRetry = 1;

struct PageCase {
  const char* what;
  bool notes;  // the update page; otherwise the launch page
  int width;   // of the main window's snapshots at 96 DPI
  int height;
};
const PageCase kPages[] = {{"UpdatePage", true, 730, 500}, {"LaunchPage", false, 180, 180}};

std::string PageAnswerName(const std::tuple<PageCase, int>& param) {
  return std::string(std::get<0>(param).what) + "_Answer" + std::to_string(std::get<1>(param));
}

// A road on either page, ended by one of the dialog's answers.
class PageAnswerRoad : public RoadTest,
                           public ::testing::WithParamInterface<std::tuple<PageCase, int>> {
 protected:
  const PageCase& Page() const { return std::get<0>(GetParam()); }
  int Answer() const { return std::get<1>(GetParam()); }
};

class FailedDownloadRoad : public PageAnswerRoad {};

// The first transfer of a file breaks off: the page, then the dialog. Retry runs the work again
// and completes the update; cancel and customer service end the launcher with nothing installed.
TEST_P(FailedDownloadRoad, TheDialogsAnswerDecidesTheEnd) {
  PublishNextRelease(Page().notes, 300000);
  StartService({"--drop-after", "100000", "--drop-times", "1"});
  SetEnv("VELA_UI_DIALOG_ANSWER", std::to_string(Answer()));

  EXPECT_EQ(RunLauncher(), 0);
  const std::vector<std::string> dialogs = Snapshots(kDialogClass);
  const std::vector<std::string> pages = Snapshots(kMainClass);
  ASSERT_EQ(dialogs.size(), 1u);
  ASSERT_FALSE(pages.empty());
  EXPECT_LT(fs::path(pages[0]).filename(), fs::path(dialogs[0]).filename());
  for (const std::string& page : pages)
    EXPECT_EQ(PngSize(page), std::make_pair(Page().width, Page().height)) << page;

  if (Answer() == kRetry) {
    EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 2");
    EXPECT_TRUE(ReadFile(Inst("data/level.dat")) == LevelData(300000)) << LogText();
    const std::vector<ClientStart> starts = WaitForClientStarts(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].valid);
    EXPECT_EQ(Requests("/update.xml").size(), 3u);  // the check, the first run, the retry
  } else {
    EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 1");
    EXPECT_FALSE(fs::exists(Inst("data/level.dat")));
    EXPECT_TRUE(ClientStarts().empty());
    EXPECT_EQ(Requests("/update.xml").size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(PagesAndAnswers, FailedDownloadRoad,
                         ::testing::Combine(::testing::ValuesIn(kPages),
                                            ::testing::Values(0, 1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<PageCase, int>>& info) {
                           return PageAnswerName(info.param);
                         });

class ClientMissingAfterUpdate : public PageAnswerRoad {};

// The update goes through but the client is not there to start: the dialog. Retry runs the work
// again, whose list now has nothing left to fetch: the update counts as complete and the client
// is started again, which succeeds once the client is back; the other answers end the launcher.
TEST_P(ClientMissingAfterUpdate, TheUpdateStaysAndRetryStartsTheClientOnceItIsBack) {
  WriteFile(Inst("config/config.ini"), "[Install]\nflag=1\n");
  WriteFile(Inst("game.dat"), "game data 1");
  const std::string product = temp_.Join("product");
  WriteFile(product + "/game.dat", "game data 2");
  std::vector<std::string> args = {"--product", product, "--release-version", "1900"};
  if (Page().notes) {
    args.insert(args.end(), {"--notes", "notes"});
  } else {
    args.push_back("--silent");
  }
  ASSERT_TRUE(Publish(temp_.Join("release"), args));
  StartService();
  const std::string client = ReadFile(Inst("velagc.exe"));
  fs::remove(Inst("velagc.exe"));
  SetEnv("VELA_UI_DIALOG_ANSWER", std::to_string(Answer()));

  const int pid = SpawnLauncher({Inst("velalauncher.exe")});
  ASSERT_GT(pid, 0);
  if (Answer() == kRetry) {
    // Every retry meets the missing client again until it is back.
    EXPECT_TRUE(WaitUntil([&] { return Snapshots(kDialogClass).size() >= 2; }, 30)) << LogText();
    WriteFile(Inst("velagc.exe"), client, 0755);
    EXPECT_EQ(WaitForClientStarts(1).size(), 1u) << LogText();
  }
  EXPECT_EQ(kd_common::os::wait_process(pid), 0);
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 2");
  if (Answer() == kRetry) {
    EXPECT_GE(LogCount("update list names nothing to fetch: update complete"), 2);
  } else {
    EXPECT_EQ(LogCount("launch core exe error"), 1);
    EXPECT_EQ(Snapshots(kDialogClass).size(), 1u);
    EXPECT_TRUE(ClientStarts().empty());
    EXPECT_EQ(Requests("/update.xml").size(), 2u);
  }
  for (const std::string& page : Snapshots(kMainClass))
    EXPECT_EQ(PngSize(page), std::make_pair(Page().width, Page().height)) << page;
}

INSTANTIATE_TEST_SUITE_P(PagesAndAnswers, ClientMissingAfterUpdate,
                         ::testing::Combine(::testing::ValuesIn(kPages),
                                            ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<PageCase, int>>& info) {
                           return PageAnswerName(info.param);
                         });

class FailedListRoad : public PageAnswerRoad {};

// The list answers the check, but the window's own fetch of it fails: the failure is logged with
// its reason and shown on the dialog. Retry fetches the list again and completes the update;
// cancel ends the launcher with nothing installed.
TEST_P(FailedListRoad, IsAFailedUpdateThatRetryFetchesAgain) {
  PublishNextRelease(Page().notes);
  StartService({"--list-status", "404", "--list-served", "1", "--list-status-times", "1"});
  SetEnv("VELA_UI_DIALOG_ANSWER", std::to_string(Answer()));

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(LogCount("update list failed (result 8): "), 1) << LogText();
  EXPECT_EQ(LogCount("update list unreadable: "), 1);
  EXPECT_EQ(Snapshots(kDialogClass).size(), 1u);
  EXPECT_FALSE(Snapshots(kMainClass).empty());
  if (Answer() == kRetry) {
    EXPECT_EQ(Requests("/update.xml").size(), 3u);
    EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 2");
    EXPECT_EQ(WaitForClientStarts(1).size(), 1u);
  } else {
    EXPECT_EQ(Requests("/update.xml").size(), 2u);
    EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 1");
    EXPECT_TRUE(ClientStarts().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(PagesAndAnswers, FailedListRoad,
                         ::testing::Combine(::testing::ValuesIn(kPages),
                                            ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<PageCase, int>>& info) {
                           return PageAnswerName(info.param);
                         });

using DownloadThatCannotFit = RoadTest;

// A list whose files need more than the installation's file system has free: the update fails
// before its first transfer, with both figures in the log, and nothing is touched.
TEST_F(DownloadThatCannotFit, FailsBeforeAnyTransfer) {
  PublishNextRelease(true);
  std::string list = ReadFile(Release("update.xml"));
  for (size_t at = list.find("<L>"); at != std::string::npos; at = list.find("<L>", at + 3))
    list.replace(at + 3, list.find("</L>", at) - at - 3, "1125899906842624");
  WriteFile(Release("update.xml"), list);
  StartService();

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(LogCount("not enough disk space for the update: "), 1) << LogText();
  EXPECT_EQ(Snapshots(kDialogClass).size(), 1u);
  for (const char* file : {"/files/product/game.dat", "/files/product/data/level.dat"})
    EXPECT_TRUE(Requests(file).empty()) << file;
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 1");
  EXPECT_FALSE(fs::exists(Inst("data/level.dat")));
  EXPECT_TRUE(ClientStarts().empty());
}

using ClientMissingWithNothingToUpdate = RoadTest;

// The dialog opens on no page; any answer but retry ends the launcher (retry, which starts the
// client again, is FailedStart's).
TEST_F(ClientMissingWithNothingToUpdate, CancelAndCustomerServiceEndTheLauncher) {
  StartService();
  fs::remove(Inst("velagc.exe"));
  for (const char* answer : {"0", "2"}) {
    SCOPED_TRACE(answer);
    SetEnv("VELA_UI_DIALOG_ANSWER", answer);
    const size_t dialogs = Snapshots(kDialogClass).size();
    EXPECT_EQ(RunLauncher(), 0);
    EXPECT_EQ(Snapshots(kDialogClass).size(), dialogs + 1);
  }
  EXPECT_EQ(LogCount("scene[1002]code[2]"), 2);
  EXPECT_TRUE(Snapshots(kMainClass).empty());
  EXPECT_TRUE(ClientStarts().empty());
}

}  // namespace
}  // namespace vela_test
