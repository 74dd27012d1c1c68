// The launcher's own day files, written by a real run in either form, read back whole by
// vela-logcat: the version answer it logs spans several lines in the clear form.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "launcher_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

struct FormCase {
  const char* what;
  const char* launch_mode;  // client.ini LaunchMode: 1 writes the log in clear, 0 scrambled
  bool clear;
};

void PrintTo(const FormCase& c, std::ostream* out) { *out << c.what; }

class LogReading : public LauncherTest, public ::testing::WithParamInterface<FormCase> {
 protected:
  // Runs the launcher on its plainest road (nothing to update, the client started); the day
  // files it wrote.
  std::vector<std::string> RunAndCollectDayFiles() {
    StartService();
    WriteFile(Inst("client.ini"),
              std::string("[General]\nLaunchMode=") + GetParam().launch_mode + "\n");
    // A production start sends analytics: the service stand-in takes them, so that nothing
    // leaves this machine.
    WriteFile(Inst("settings.ini"),
              ReadFile(Inst("settings.ini")) + "Collector=" + service_.http_base() + "\n");
    EXPECT_EQ(RunLauncher(), 0);
    EXPECT_EQ(WaitForClientStarts(1).size(), 1u) << LogText();
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Inst("pv_log"), error))
      files.push_back(entry.path().string());
    return files;
  }
};

// Bytes a terminal would act on: controls but the line feed and the tab, and bytes of no
// UTF-8 character (which a terminal may take for C1 controls).
bool HoldsRawControls(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
      return true;
  }
  return false;
}

TEST_P(LogReading, EveryLineOfARealRunReadsBackWithTheAnswerWhole) {
  const std::vector<std::string> files = RunAndCollectDayFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string written = ReadFile(files[0]);
  // The fixture is what it must be: the clear form carries the answer over several lines.
  const std::string answer = ReadFile(Release("version.json"));
  ASSERT_NE(answer.find('\n'), std::string::npos);
  EXPECT_EQ(written.find(answer) != std::string::npos, GetParam().clear);

  std::string output;
  const int status =
      RunProcessCapture({std::string(VELA_BIN_DIR) + "/vela-logcat", "--", files[0]}, output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find(", 0 undecodable\n"), std::string::npos) << output.substr(0, 2000);
  EXPECT_EQ(output.find("?? "), std::string::npos) << output.substr(0, 2000);
  // The answer as the service sent it, its tabs and line feeds in place.
  EXPECT_NE(output.find("] InitUpdate: " + answer + "\n"), std::string::npos)
      << output.substr(0, 4000);
  // Argument 0 deciphered as a resume argument is binary junk; it reaches the output escaped.
  EXPECT_NE(output.find("[CoreWrapper::ParseCmd]"), std::string::npos);
  EXPECT_FALSE(HoldsRawControls(output));
}

// Only the records asked for, and only whole ones.
TEST_P(LogReading, FiltersKeepTheAnswersRecordWhole) {
  const std::vector<std::string> files = RunAndCollectDayFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string answer = ReadFile(Release("version.json"));
  std::string output;
  EXPECT_EQ(RunProcessCapture({std::string(VELA_BIN_DIR) + "/vela-logcat", "--level=INFO,ERROR",
                               "--process", "velalauncher", files[0]},
                              output),
            0)
      << output;
  EXPECT_NE(output.find("] InitUpdate: " + answer + "\n"), std::string::npos)
      << output.substr(0, 4000);
  EXPECT_EQ(output.find("][DEBUG]["), std::string::npos);
  std::string none;
  EXPECT_EQ(RunProcessCapture(
                {std::string(VELA_BIN_DIR) + "/vela-logcat", "--process=velagc", files[0]}, none),
            0);
  EXPECT_EQ(none.find("InitUpdate"), std::string::npos);
  EXPECT_EQ(none.find("\n["), std::string::npos) << none;
}

INSTANTIATE_TEST_SUITE_P(Forms, LogReading,
                         ::testing::Values(FormCase{"clear", "1", true},
                                           FormCase{"scrambled", "0", false}),
                         [](const ::testing::TestParamInfo<FormCase>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
}  // namespace vela_test
