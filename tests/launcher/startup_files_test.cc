// What the files beside the launcher make of its start-up: the key of its scrambled log lines
// comes from settings.ini, and a pin.dat value that could forge a request header is refused
// with a log line that does not repeat it.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "kd_common/build_settings.h"
#include "launcher_fixture.h"
#include "support/base64.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

const char* const kDefaultKey = kd_common::build_settings::kLogScrambleKey;
const char kStagingKey[] = "staging log key 7";
const char kFirstLine[] = "[other.cpp][kd_common::other_helper::enable_file_log][809]";

class StartupFiles : public LauncherTest {
 protected:
  // The service stand-in answers every host, the analytics collector included, so that a
  // production start reaches nothing outside this machine.
  void StartProductionService(const std::string& settings_tail) {
    StartService();
    WriteFile(Inst("client.ini"), "[General]\nLaunchMode=0\n");
    WriteFile(Inst("settings.ini"), ReadFile(Inst("settings.ini")) +
                                        "Collector=" + service_.http_base() + "\n" +
                                        settings_tail);
  }

  std::vector<std::string> DayFiles() const {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Inst("pv_log"), error))
      files.push_back(entry.path().string());
    return files;
  }

  // vela-logcat over every day file with the given key: its exit status (0: every line read).
  int Logcat(const std::string& key, std::string* output) const {
    std::vector<std::string> argv = {std::string(VELA_BIN_DIR) + "/vela-logcat", "--key", key,
                                     "--"};
    for (const std::string& file : DayFiles()) argv.push_back(file);
    output->clear();
    return RunProcessCapture(argv, *output);
  }
};

struct KeyCase {
  const char* what;
  const char* log_section;  // what settings.ini holds under [Log]; null: no such section
  const char* reading_key;  // the key the day files are scrambled with
  const char* other_key;    // a key that does not read them
};

// Only the case name shows in test listings.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.what; }

class ScrambleKey : public StartupFiles, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ScrambleKey, LogLinesReadOnlyWithTheKeyInEffect) {
  const KeyCase& c = GetParam();
  StartProductionService(c.log_section ? std::string("[Log]\n") + c.log_section + "\n" : "");
  ASSERT_EQ(RunLauncher(), 0);
  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  std::string clear;
  const int read_status = Logcat(c.reading_key, &clear);
  ASSERT_EQ(starts.size(), 1u) << clear;
  EXPECT_TRUE(starts[0].valid);

  // A production start scrambles every line.
  ASSERT_FALSE(DayFiles().empty());
  const std::string written = LogText();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.find('['), std::string::npos) << written.substr(0, 200);

  EXPECT_EQ(read_status, 0) << clear;
  EXPECT_NE(clear.find(kFirstLine), std::string::npos) << clear;
  EXPECT_NE(clear.find("[CoreWrapper::LaunchMainExe]"), std::string::npos);
  EXPECT_EQ(clear.find("?? undecodable line"), std::string::npos);
  // Without pin.dat nothing is refused.
  EXPECT_EQ(clear.find("pin.dat member refused"), std::string::npos);

  std::string garbled;
  EXPECT_EQ(Logcat(c.other_key, &garbled), 1) << garbled;
  EXPECT_EQ(garbled.find(kFirstLine), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ScrambleKey,
    ::testing::Values(KeyCase{"configured", "ScrambleKey=staging log key 7", kStagingKey,
                              kDefaultKey},
                      KeyCase{"not_set", nullptr, kDefaultKey, kStagingKey},
                      KeyCase{"empty", "ScrambleKey=", kDefaultKey, kStagingKey}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.what); });

using PinFile = LauncherTest;

// The refusal is found in the log although pin.dat is read before logging starts.
TEST_F(PinFile, AValueWithALineBreakIsRefusedAndNotLogged) {
  StartService();
  WriteFile(Inst("pin.dat"),
            Base64(R"({"name":"cafe\tforged-name","netBarCode":"NB1\r\nsign:forged-code"})"));
  ASSERT_EQ(RunLauncher(), 0);
  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].valid);

  EXPECT_EQ(LogCount("pin.dat member refused for a control character: name"), 1);
  EXPECT_EQ(LogCount("pin.dat member refused for a control character: netBarCode"), 1);
  EXPECT_EQ(LogText().find("forged"), std::string::npos);
}

}  // namespace
}  // namespace vela_test
