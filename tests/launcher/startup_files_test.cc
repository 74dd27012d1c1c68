// What the files beside the launcher make of its start-up: the key of its scrambled log lines
// comes from settings.ini, and a pin.dat value that could forge a request header is refused
// with a log line that does not repeat it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <ostream>
#include <regex>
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

  std::vector<std::string> DayFiles(const std::string& log_dir = std::string()) const {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(log_dir.empty() ? Inst("pv_log") : log_dir, error))
      files.push_back(entry.path().string());
    return files;
  }

  // The Linux build's vela-logcat over every day file with the given key: its exit status (0:
  // every line read).
  int Logcat(const std::string& key, std::string* output,
             const std::string& log_dir = std::string()) const {
    std::vector<std::string> argv = {std::string(VELA_BIN_DIR) + "/vela-logcat", "--key", key,
                                     "--"};
    for (const std::string& file : DayFiles(log_dir)) argv.push_back(file);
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

// A day file's clear lines with what differs between two runs by nature masked: the time and
// thread columns, the installation's folder (either form), numbers (process ids, times),
// signatures, and argument 0 read as a resume argument.
std::string Comparable(const std::string& clear, const std::string& inst_dir,
                       const std::string& inst_dir_as_seen) {
  // A record's first line: "[process][LEVEL][".
  static const std::regex record_start("^\\[[^\\]]+\\]\\[[ A-Z]{5}\\]\\[");
  std::string out;
  std::istringstream lines(clear);
  bool in_deciphered = false;
  for (std::string line; std::getline(lines, line);) {
    // The deciphered argument may hold line feeds: its record's further lines are part of it,
    // up to the next record or the reader's count line.
    if (in_deciphered && !std::regex_search(line, record_start) &&
        line.find(" records, ") == std::string::npos)
      continue;
    in_deciphered = false;
    for (const std::string* dir : {&inst_dir_as_seen, &inst_dir})
      for (size_t at; (at = line.find(*dir)) != std::string::npos;)
        line.replace(at, dir->size(), "<inst>");
    std::string masked;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '\\') {
        masked += '/';
      } else if (std::isxdigit(static_cast<unsigned char>(c))) {
        size_t end = i;
        while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) ++end;
        const std::string run = line.substr(i, end - i);
        const bool number = run.find_first_not_of("0123456789") == std::string::npos;
        masked += number ? "#" : run.size() >= 32 ? "<hex>" : run;
        i = end - 1;
      } else {
        masked += c;
      }
    }
    // The thread column is padded to the width of its number.
    masked = std::regex_replace(masked, std::regex("\\[tid +#\\]"), "[tid #]");
    // Argument 0 (the program's path) deciphered as a resume argument: bytes that depend on
    // the path, shown through each system's code page.
    if (masked.find("[CoreWrapper::ParseCmd]") != std::string::npos &&
        masked.find("cmd = <inst>") == std::string::npos &&
        masked.find("argc = ") == std::string::npos) {
      // ("." would stop at a deciphered "\r")
      masked = std::regex_replace(masked, std::regex("cmd = [\\s\\S]*"), "cmd = <deciphered>");
      in_deciphered = true;
    }
    out += masked + "\n";
  }
  return out;
}

// The same production start, once by each build on copies of one installation: the Windows
// build's scrambled day file, read back by the Linux vela-logcat, holds the Linux build's lines.
TEST_F(StartupFiles, TheWindowsBuildsDayFileReadsBackLikeTheLinuxBuilds) {
  if (!Win32BinDir()) GTEST_SKIP() << "compares with the Windows build: scripts/win32/roads.sh";
  StartProductionService("");
  const std::string linux_inst = temp_.Join("inst-linux");
  ASSERT_TRUE(CopyTree(Inst(""), linux_inst));
  for (const char* exe : {"velalauncher.exe", "velagc.exe"})
    fs::copy_file(std::string(VELA_BIN_DIR) + "/" + exe, linux_inst + "/" + exe,
                  fs::copy_options::overwrite_existing);

  ASSERT_EQ(RunLauncher(), 0);
  ASSERT_EQ(WaitForClientStarts(1).size(), 1u);
  int error = 0;
  const std::string linux_launcher = linux_inst + "/velalauncher.exe";
  const int pid =
      kd_common::os::spawn_process_argv(linux_launcher, {linux_launcher}, std::string(), &error);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kd_common::os::wait_process(pid), 0);
  EXPECT_TRUE(WaitUntil([&] { return !ReadFile(linux_inst + "/velagc_starts.log").empty(); }));

  std::string windows_clear, linux_clear;
  ASSERT_EQ(Logcat(kDefaultKey, &windows_clear), 0) << windows_clear;
  ASSERT_EQ(Logcat(kDefaultKey, &linux_clear, linux_inst + "/pv_log"), 0) << linux_clear;
  EXPECT_EQ(Comparable(windows_clear, Inst(""), AsProductSees(Inst(""))),
            Comparable(linux_clear, linux_inst + "/", linux_inst + "/"));
}

}  // namespace
}  // namespace vela_test
