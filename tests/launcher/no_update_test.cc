// The roads without a window: nothing to update, and a check that could not be completed.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "kd_common/text.h"
#include "launcher_fixture.h"
#include "tarn_launcher/tarn_launcher.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

class NoUpdate : public LauncherTest {};

TEST_F(NoUpdate, TheClientStartsWithItsDataAndTheLauncherEndsWithoutAWindow) {
  StartService();
  WriteFile(Inst("__update__.exe"), "left over from an earlier update");
  EXPECT_EQ(RunLauncher(), 0);

  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  const ClientStart& client = starts[0];
  EXPECT_TRUE(client.valid);
  EXPECT_EQ(client.data, "{\"base_channel\":\"360_4tarn\",\"flag\":\"" + TodaysToken() +
                             "\",\"version\":1820}\n");
  // The data argument is the client's whole command line, and it is the one this (Linux)
  // test program enciphers for today, whichever build of the launcher ran.
  ASSERT_EQ(client.argv.size(), 1u);
  const kd_common::os::LocalTime today = kd_common::os::local_time_now();
  const std::string plain = CoreWrapper::BuildClientData(today.year, today.month, today.day);
  const std::string key = kd_common::build_settings::kDataKey;
  EXPECT_EQ(client.argv[0], "--data=" + kd_common::EncryptToHex(plain.data(), plain.size(),
                                                                key.data(), key.size()));
  EXPECT_TRUE(ClientRunning(client));

  EXPECT_FALSE(fs::exists(Inst("__update__.exe")));
  EXPECT_EQ(LogCount("[CoreWrapper::LaunchMainExe]"), 1);
  EXPECT_EQ(LogCount("pid = " + std::to_string(client.pid)), 1);
  EXPECT_EQ(LogCount("max_dpi = "), 0);
  EXPECT_EQ(Requests(kChannelPath).size(), 1u);
  EXPECT_EQ(Requests(kVersionPath).size(), 1u);
  // The start-up on the way: resource folder, analytics folder, URL protocol.
  EXPECT_TRUE(fs::is_directory(Inst("res")));
  EXPECT_TRUE(fs::is_directory(Inst("shence")));
  EXPECT_TRUE(UrlProtocolRegistered());
}

TEST_F(NoUpdate, HostsWrittenWithoutTheirFinalSlashAreAskedAllTheSame) {
  StartService();
  std::string base = service_.http_base();
  ASSERT_EQ(base.back(), '/');
  base.pop_back();
  UseApiBase(base);
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(Requests(kChannelPath).size(), 1u);
  EXPECT_EQ(Requests(kVersionPath).size(), 1u);
  EXPECT_EQ(WaitForClientStarts(1).size(), 1u);
}

TEST_F(NoUpdate, WithTheClientMissingTheFailureIsReportedAndTheWindowWouldShowIt) {
  StartService();
  fs::remove(Inst("velagc.exe"));
  EXPECT_EQ(RunLauncher(), 0);
  // At ERROR, with the path and the system's reason (2: no such file, on both systems).
  EXPECT_EQ(LogCount("launch core exe error: "), 1);
  std::istringstream log(LogText());
  for (std::string line; std::getline(log, line);) {
    if (line.find("launch core exe error: ") == std::string::npos) continue;
    EXPECT_NE(line.find("[ERROR]"), std::string::npos) << line;
    EXPECT_NE(line.find("velagc.exe: "), std::string::npos) << line;
    EXPECT_NE(line.find(" (2)"), std::string::npos) << line;
  }
  EXPECT_EQ(LogCount("[CoreWrapper::ReportError]"), 1);
  EXPECT_EQ(LogCount("scene[1002]code[2]"), 1);  // 2: no such file
  // The window opened on the failure dialog, which answered cancel here.
  EXPECT_EQ(LogCount("max_dpi = "), 1);
}

class FailedCheck : public LauncherTest {
 protected:
  // Nothing listens on the API port: every request fails at once.
  void SetUp() override {
    LauncherTest::SetUp();
    UseApiBase("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/");
  }
};

TEST_F(FailedCheck, TheClientStartsAnyway) {
  EXPECT_EQ(RunLauncher(), 0);
  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].valid);
  EXPECT_EQ(LogCount("InitUpdate ERROR: "), 1);
  EXPECT_EQ(LogCount("scene[1002]"), 0);
  EXPECT_EQ(LogCount("max_dpi = "), 0);
}

TEST_F(FailedCheck, WithTheClientMissingTheFailureIsLoggedAsScene1002) {
  fs::remove(Inst("velagc.exe"));
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(LogCount("launch core exe error"), 1);
  EXPECT_EQ(LogCount("scene[1002]code[2]"), 1);
  EXPECT_EQ(LogCount("max_dpi = "), 1);
  EXPECT_TRUE(ClientStarts().empty());
}

}  // namespace
}  // namespace vela_test
