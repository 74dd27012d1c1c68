// What the command line and damaged settings files make of a start: the auto-login token, a
// resume argument that is none, and junk everywhere the launcher reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "kd_common/build_settings.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "launcher_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

// Bytes of every kind, line breaks, brackets and equals signs included; the same every run.
std::string Junk(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string junk(size, '\0');
  const char kLikely[] = "[]=\r\n\0 %s%n";
  for (char& c : junk) {
    const unsigned pick = random();
    c = pick % 4 == 0 ? kLikely[(pick >> 8) % (sizeof(kLikely) - 1)]
                      : static_cast<char>(pick >> 16);
  }
  return junk;
}

class CommandLine : public LauncherTest {
 protected:
  void ExpectNormalStart() {
    const std::vector<ClientStart> starts = WaitForClientStarts(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].valid);
    EXPECT_EQ(Requests(kVersionPath).size(), 1u);
  }
};

TEST_F(CommandLine, AnAutoLoginTokenIsStoredForTheClient) {
  StartService();
  EXPECT_EQ(RunLauncher({Inst("velalauncher.exe"), "-autologin:ABC"}), 0);
  ExpectNormalStart();
  EXPECT_EQ(kd_common::profile_read_string(kd_common::ansi_to_wide(Inst("channelconfig.cfg")),
                                           L"channel", L"kd_token", L"", 64),
            L"ABC");
  EXPECT_EQ(LogCount("cmd = "), 0);
}

TEST_F(CommandLine, AnOrdinaryPathAsArgumentZeroIsANormalStart) {
  StartService();
  EXPECT_EQ(RunLauncher({Inst("velalauncher.exe"), "--unknown"}), 0);
  ExpectNormalStart();
  EXPECT_EQ(LogCount("argc = 2"), 1);
  EXPECT_EQ(LogCount("cmd = " + AsProductSees(Inst("velalauncher.exe"))), 1);
}

TEST_F(CommandLine, AResumeArgumentThatDecodesToJunkIsANormalStart) {
  VELA_LINUX_BUILD_ONLY("argument 0 apart from the program is no Windows command line");
  StartService();
  const std::string key = kd_common::build_settings::kDataKey;
  const std::string not_json = "{\"update_type\":1";
  const std::string hex =
      kd_common::EncryptToHex(not_json.data(), not_json.size(), key.data(), key.size());
  EXPECT_EQ(RunLauncher({hex}), 0);
  ExpectNormalStart();
  EXPECT_EQ(LogCount("cmd = " + not_json), 1);
  EXPECT_EQ(LogCount("max_dpi = "), 0);
}

struct BadInput {
  const char* what;
  const char* file;  // written with junk, or null
  std::vector<std::string> argv;
};

class BadInputs : public CommandLine, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputs, GiveADefinedStart) {
  StartService();
  const BadInput& input = GetParam();
  if (input.file != nullptr) WriteFile(Inst(input.file), Junk(8192, 7));
  std::vector<std::string> argv = input.argv;
  if (argv.empty()) argv = {Inst("velalauncher.exe")};
  // A Windows command line holds at most 32767 characters (Wine, asked for more, sometimes
  // loses the program's start): the Windows build gets arguments that fit in one.
  if (Win32BinDir())
    for (std::string& argument : argv)
      argument.resize(std::min<size_t>(argument.size(), 16 * 1024));
  EXPECT_EQ(RunLauncher(argv), 0);
  // Whatever the junk meant, the launcher took a road to its end: the client runs.
  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].valid);
}

INSTANTIATE_TEST_SUITE_P(
    Junk, BadInputs,
    ::testing::Values(BadInput{"channelconfig", "channelconfig.cfg", {}},
                      BadInput{"config", "config/config.ini", {}},
                      BadInput{"client_ini", "client.ini", {}},
                      BadInput{"pin_dat", "pin.dat", {}},
                      BadInput{"long_command_line",
                               nullptr,
                               {std::string(40 * 1024, 'C'), Junk(512, 3).c_str(), "x"}},
                      BadInput{"odd_length_resume", nullptr, {"ABC"}},
                      BadInput{"no_arguments", nullptr, {""}}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace vela_test
