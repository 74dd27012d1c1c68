// The hand-over road to its end, with a next launcher that is a real program: the launcher hands
// over to its updater copy, the copy installs the release and starts the next launcher, and that
// one, finding nothing left to do, starts the client. And a hand-over that fails, retried or
// cancelled from the failure dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kd_common/md5.h"
#include "kd_common/process/process_helper.h"
#include "window_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

class HandOverRoad : public RoadTest {
 protected:
  // Version 1 installed; version 2 brings the next launcher and a new game.dat.
  void PublishNextLauncher() {
    WriteFile(Inst("config/config.ini"), "[Install]\nflag=1\n");
    WriteFile(Inst("game.dat"), "game data 1");
    const std::string product = temp_.Join("product");
    WriteFile(product + "/velalauncher.exe", NextLauncher());
    WriteFile(product + "/velagc.exe", ReadFile(Inst("velagc.exe")));
    WriteFile(product + "/game.dat", "game data 2");
    ASSERT_TRUE(Publish(temp_.Join("release"),
                        {"--product", product, "--release-version", "1900",
                         "--notes", "next launcher"}));
  }

  // Waits until the copy has ended and its file is gone.
  void WaitForTheCopyToGo() {
    EXPECT_TRUE(WaitUntil([] {
      return !kd_common::process_helper::process_is_exist(L"__update__.exe");
    }, 30));
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(Inst("__update__.exe")); }));
  }

  // Runs the launcher on a release that calls for a hand-over: within 15 s the client starts,
  // after one copy and two version checks (the first launcher's and the next one's), and
  // nothing is handed over again.
  void RunToOneCopyAndOneClient() {
    EXPECT_EQ(RunLauncher(), 0);
    EXPECT_TRUE(WaitUntil([&] { return !ClientStarts().empty(); }, 15)) << LogText();
    WaitForTheCopyToGo();
    // Long enough for a launcher that would hand over again to ask for the version once more.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(ClientStarts().size(), 1u);
    EXPECT_EQ(Requests(kVersionPath).size(), 2u) << LogText();
    int copies = 0;
    for (const std::string& line : LinesOf("__update__"))
      if (line.find("argc = ") != std::string::npos) ++copies;
    EXPECT_EQ(copies, 1);
  }

  // The chain of processes after the first launcher: the copy it started, the next launcher
  // the copy started, and the client the next launcher started.
  void ExpectTheChainToTheClient() {
    const std::vector<ClientStart> starts = WaitForClientStarts(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].valid);
    const std::vector<std::string> copy = LinesOf("__update__");
    const uint32_t next = StartedPid(copy, "CoreWrapper::LaunchSelf");
    ASSERT_NE(next, 0u) << LogText();
    // A process's lines: on Linux its first thread has the process's id; a Windows thread id
    // is its own, so there the next launcher is every thread but the first launcher's.
    const std::vector<std::string> launchers = LinesOf("velalauncher");
    ASSERT_FALSE(launchers.empty());
    const uint32_t first = ThreadOf(launchers.front());
    std::vector<std::string> next_lines;
    for (const std::string& line : launchers)
      if (Win32BinDir() ? ThreadOf(line) != first : ThreadOf(line) == next)
        next_lines.push_back(line);
    EXPECT_EQ(StartedPid(next_lines, "CoreWrapper::LaunchMainExe"), starts[0].pid) << LogText();
    // The copy never starts the client itself, and never asks for the version.
    EXPECT_EQ(StartedPid(copy, "CoreWrapper::LaunchMainExe"), 0u);
    for (const std::string& line : copy) EXPECT_EQ(line.find("InitUpdate"), std::string::npos);
  }
};

TEST_F(HandOverRoad, TheNextLauncherStartsAfterTheCopyAndStartsTheClient) {
  PublishNextLauncher();
  StartService();

  EXPECT_EQ(RunLauncher(), 0);
  WaitForTheCopyToGo();
  EXPECT_TRUE(ReadFile(Inst("velalauncher.exe")) == NextLauncher());
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 2");
  ExpectTheChainToTheClient();

  // The first launcher and the next one asked for the version and the branding; the copy
  // asked for neither, and only it drew a window.
  EXPECT_EQ(Requests(kVersionPath).size(), 2u);
  EXPECT_EQ(Requests(kChannelPath).size(), 2u);
  EXPECT_EQ(Requests("/update.xml").size(), 3u);  // first launcher, copy, next launcher
  EXPECT_EQ(LogCount("max_dpi = "), 1);
  const std::vector<std::string> copy = LinesOf("__update__");
  ASSERT_FALSE(copy.empty());
  const std::vector<std::string> pages = Snapshots(kMainClass);
  ASSERT_FALSE(pages.empty());
  if (Win32BinDir()) {
    // The names carry the process id, which no Windows log line shows: one process drew them.
    EXPECT_EQ(SnapshotsBy(kMainClass, ProcessOf(pages.front())), pages);
  } else {
    EXPECT_EQ(SnapshotsBy(kMainClass, ThreadOf(copy.front())), pages);
  }
  EXPECT_EQ(PngSize(pages.front()), std::make_pair(730, 500));
  EXPECT_TRUE(Snapshots(kDialogClass).empty());
}

// Notes far longer than a command line holds: the copy still starts, shows every byte of them
// and leaves no file of them behind; the chain ends with the client.
TEST_F(HandOverRoad, NotesOf200KiBReachTheCopy) {
  PublishNextLauncher();
  std::string notes;
  for (int line = 0; notes.size() < (200 << 10); ++line)
    notes += "第" + std::to_string(line) + "行：新的关卡、新的角色与许多修正。\n";
  WriteFile(Release("version.json"), VersionAnswer(1900, "@SERVICE@/update.xml", notes));
  StartService();

  EXPECT_EQ(RunLauncher(), 0);
  WaitForTheCopyToGo();
  ExpectTheChainToTheClient();
  EXPECT_EQ(LogCount("RenameLaunch FAILED["), 0);
  EXPECT_EQ(LogCount("release notes taken from "), 1) << LogText();
  EXPECT_EQ(LogCount(": " + std::to_string(notes.size()) + " bytes"), 1);
  EXPECT_FALSE(fs::exists(Inst("update/__update__.notes")));
  EXPECT_TRUE(ReadFile(Inst("velalauncher.exe")) == NextLauncher());
}

// The updater file's place is taken by a folder, so the copy cannot be made: the failure dialog
// opens before any page. Retry then shows the update page and runs the update in this launcher,
// which installs the next launcher over itself and starts the client; no copy ever runs.
TEST_F(HandOverRoad, RetryAfterAFailedHandOverUpdatesInPlace) {
  // Windows keeps a running program's file from being replaced: there the update in place
  // fails and the dialog comes back, which is why the hand-over exists.
  VELA_LINUX_BUILD_ONLY("replaces the running launcher's own file");
  PublishNextLauncher();
  StartService();
  WriteFile(Inst("__update__.exe/keep"), "x");
  SetEnv("VELA_UI_DIALOG_ANSWER", "1");

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(LogCount("RenameLaunch FAILED["), 1);
  EXPECT_EQ(LogCount("scene[1002]code["), 1);
  EXPECT_TRUE(ReadFile(Inst("velalauncher.exe")) == NextLauncher());
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 2");
  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].valid);
  EXPECT_EQ(StartedPid(LinesOf("velalauncher"), "CoreWrapper::LaunchMainExe"), starts[0].pid);
  EXPECT_TRUE(LinesOf("__update__").empty());
  EXPECT_EQ(Requests(kVersionPath).size(), 1u);

  // The dialog first, the update page after it.
  const std::vector<std::string> dialogs = Snapshots(kDialogClass);
  const std::vector<std::string> pages = Snapshots(kMainClass);
  ASSERT_EQ(dialogs.size(), 1u);
  ASSERT_FALSE(pages.empty());
  EXPECT_LT(fs::path(dialogs[0]).filename(), fs::path(pages[0]).filename());
  EXPECT_EQ(PngSize(pages[0]), std::make_pair(730, 500));
}

TEST_F(HandOverRoad, CancelAfterAFailedHandOverEndsWithNothingChanged) {
  PublishNextLauncher();
  StartService();
  WriteFile(Inst("__update__.exe/keep"), "x");
  const std::string launcher = ReadFile(Inst("velalauncher.exe"));
  for (const char* answer : {"0", "2"}) {
    SCOPED_TRACE(answer);
    SetEnv("VELA_UI_DIALOG_ANSWER", answer);
    const size_t dialogs = Snapshots(kDialogClass).size();
    EXPECT_EQ(RunLauncher(), 0);
    EXPECT_EQ(Snapshots(kDialogClass).size(), dialogs + 1);
  }
  EXPECT_EQ(LogCount("scene[1002]code["), 2);
  EXPECT_TRUE(Snapshots(kMainClass).empty());
  EXPECT_TRUE(ReadFile(Inst("velalauncher.exe")) == launcher);
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 1");
  EXPECT_EQ(ReadFile(Inst("__update__.exe/keep")), "x");
  EXPECT_TRUE(LinesOf("__update__").empty());
  EXPECT_TRUE(ClientStarts().empty());
}

// Releases after which the list still calls for a hand-over: the product's package alone, and a
// package with the installed launcher as the only single file, which the list's rules leave to
// the package. The copy unpacks the package once, and the launcher it starts finds the package
// unpacked and starts the client: one copy, one client, nothing handed over again.
class RepeatedHandOver : public HandOverRoad, public ::testing::WithParamInterface<bool> {};

TEST_P(RepeatedHandOver, EndsWithOneCopyAndOneClient) {
  const bool package_only = GetParam();
  WriteFile(Inst("config/config.ini"), "[Install]\nflag=1\n");
  WriteFile(Inst("game.dat"), "game data 1");
  const std::string product = temp_.Join("product");
  const std::string launcher = ReadFile(Inst("velalauncher.exe"));
  WriteFile(product + "/velalauncher.exe", launcher, 0755);
  std::vector<std::string> args = {"--product", product, "--release-version", "1900",
                                   "--notes", "n"};
  if (package_only) {
    WriteFile(product + "/velagc.exe", ReadFile(Inst("velagc.exe")), 0755);
    WriteFile(product + "/game.dat", "game data 2");
    args.push_back("--package-only");
  }
  ASSERT_TRUE(Publish(temp_.Join("release"), args));
  StartService();

  RunToOneCopyAndOneClient();
  EXPECT_EQ(Requests("/update.xml").size(), 3u);  // the first launcher, the copy, the next one
  EXPECT_TRUE(ReadFile(Inst("velalauncher.exe")) == launcher);
  EXPECT_EQ(ReadFile(Inst("game.dat")), package_only ? "game data 2" : "game data 1");
}

INSTANTIATE_TEST_SUITE_P(Releases, RepeatedHandOver, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "package_only" : "identical_launcher";
                         });

// A list that names the launcher twice, with two different files: whichever the copy installs,
// the other entry still differs afterwards, so the list calls for a hand-over after every
// update. The launcher the copy starts sees the list of the update that has just completed,
// says so, and starts the client instead of a second copy.
TEST_F(HandOverRoad, TheReleaseJustInstalledIsNotHandedOverAgain) {
  WriteFile(Inst("config/config.ini"), "[Install]\nflag=1\n");
  WriteFile(Inst("game.dat"), "game data 1");
  const std::string product = temp_.Join("product");
  WriteFile(product + "/velalauncher.exe", NextLauncher(), 0755);
  WriteFile(product + "/game.dat", "game data 1");  // installed: the single files count
  ASSERT_TRUE(Publish(temp_.Join("release"),
                      {"--product", product, "--release-version", "1900", "--notes", "n"}));
  const std::string second = NextLauncher() + "# once more\n";
  WriteFile(Release("files/product/second.exe"), second);
  char md5[33] = {};
  ASSERT_TRUE(kd_common::md5_buffer_hex(md5, second.data(), second.size()));
  std::string list = ReadFile(Release("update.xml"));
  const size_t end = list.find("</Product>");
  ASSERT_NE(end, std::string::npos);
  list.insert(end, "<File><N>velalauncher.exe</N><M>" + std::string(md5) +
                       "</M><URL>@SERVICE@/files/product/second.exe</URL><L>" +
                       std::to_string(second.size()) + "</L></File>\n");
  WriteFile(Release("update.xml"), list);
  StartService();

  RunToOneCopyAndOneClient();
  EXPECT_EQ(LogCount("release 1900 was installed by the last update and is offered again to "
                     "internal version 1820: no second hand-over"),
            1);
  EXPECT_TRUE(ReadFile(Inst("velalauncher.exe")) == second);
}

}  // namespace
}  // namespace vela_test
