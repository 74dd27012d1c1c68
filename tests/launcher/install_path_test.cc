// Where the launcher stands and what it starts: an installation under a folder whose name the
// system keeps as bytes ("\" is an ordinary character there, and so is a byte that is no
// UTF-8), or one in Chinese (the Windows build's ANSI code page 936 under Wine), works in that
// folder alone, and the client it starts is on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kd_common/os/process.h"
#include "launcher_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

struct FolderCase {
  const char* what;
  const char* folder;
  bool linux_only;  // a name that Windows has no way to spell
};

class InstallFolder : public LauncherTest, public ::testing::WithParamInterface<FolderCase> {
 protected:
  // The names directly in the test folder, but the service's request log.
  std::set<std::string> TopLevel() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.path()))
      names.insert(entry.path().filename().string());
    names.erase("requests.log");
    return names;
  }
};

TEST_P(InstallFolder, StartsTheClientAndWritesOnlyInsideIt) {
  if (GetParam().linux_only) VELA_LINUX_BUILD_ONLY("\\ and bytes that are no text in a name");
  const std::string real = MoveInstallation(GetParam().folder);
  StartService();
  const std::set<std::string> before = TopLevel();

  EXPECT_EQ(RunLauncher({real + "/velalauncher.exe"}), 0);

  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].valid);
  // (Under Wine the process is Wine's loader.)
  if (!Win32BinDir()) {
    EXPECT_EQ(kd_common::os::process_exe_path(starts[0].pid), real + "/velagc.exe");
  }
  // settings.ini beside the launcher was read: the check went to the service stand-in.
  EXPECT_EQ(Requests(kVersionPath).size(), 1u);
  // Its own pv_log holds the run's lines, from the first to the client's start.
  EXPECT_EQ(LogCount("[other.cpp][kd_common::other_helper::enable_file_log][809]"), 1);
  EXPECT_EQ(LogCount("[CoreWrapper::LaunchMainExe]"), 1);
  EXPECT_EQ(LogCount("launch core exe error"), 0);
  // Nothing was made beside the installation.
  EXPECT_EQ(TopLevel(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Names, InstallFolder,
    ::testing::Values(FolderCase{"plain", "installed", false},
                      FolderCase{"chinese", "游戏 数据", false},
                      FolderCase{"backslash", "a\\b", true},
                      FolderCase{"backslash_at_the_end", "inst\\", true},
                      FolderCase{"latin1", "caf\xe9", true},
                      FolderCase{"latin1_and_backslash", "\xe9t\xe9\\x", true}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.what); });

using ClientSession = LauncherTest;

// Ctrl-C or a hang-up in the terminal that ran the launcher must not reach the game.
TEST_F(ClientSession, TheClientLeadsASessionAndGroupOfItsOwn) {
  VELA_LINUX_BUILD_ONLY("sessions and process groups");
  StartService();
  const int launcher = SpawnLauncher({Inst("velalauncher.exe")});
  ASSERT_GT(launcher, 0);
  // Not yet collected, so still known even when it has already ended.
  const int64_t launcher_session = kd_common::os::process_session_id(launcher);
  const int64_t launcher_group = kd_common::os::process_group_id(launcher);
  ASSERT_EQ(kd_common::os::wait_process(launcher), 0);
  // 0 is a real answer: the session's leader lies outside our PID namespace (a container).
  ASSERT_GE(launcher_session, 0);
  ASSERT_GE(launcher_group, 0);

  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].valid);
  EXPECT_NE(starts[0].session, launcher_session);
  EXPECT_NE(starts[0].group, launcher_group);
  EXPECT_EQ(starts[0].session, int64_t{starts[0].pid});
  EXPECT_EQ(starts[0].group, int64_t{starts[0].pid});
}

}  // namespace
}  // namespace vela_test
