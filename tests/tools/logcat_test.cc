// vela-logcat reading day files that the logger wrote: clear and scrambled lines mixed.
#include <fcntl.h>
#include <unistd.h>  // dup, dup2 (mingw-w64 has them as well)

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/platform.h"
#include "support/temp_dir.h"

#include "kd_common/build_settings.h"
#include "kd_common/other/log_format.h"
#include "kd_common/os/spawn.h"
#include "kd_common/other/other.h"

namespace {

namespace fs = std::filesystem;
using kd_common::FileLogger;
using kd_common::LogStamp;

using vela_test::TempDir;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a program printed, read as text: the system's line ends become "\n" (on Windows the
// tool's standard streams are in text mode and end lines with "\r\n").
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

#ifndef O_BINARY
#define O_BINARY 0
#endif

// While it lives, this process's standard output and error lead to two files, so that a child
// started meanwhile (it inherits them) writes there; the destructor puts the streams back.
class RedirectedStreams {
 public:
  RedirectedStreams(const std::string& out_path, const std::string& err_path) {
    std::fflush(stdout);
    std::fflush(stderr);
    ok_ = Redirect(1, out_path, &saved_out_) && Redirect(2, err_path, &saved_err_);
  }
  ~RedirectedStreams() {
    Restore(1, saved_out_);
    Restore(2, saved_err_);
  }
  RedirectedStreams(const RedirectedStreams&) = delete;
  RedirectedStreams& operator=(const RedirectedStreams&) = delete;

  bool ok() const { return ok_; }

 private:
  static bool Redirect(int fd, const std::string& path, int* saved) {
    *saved = dup(fd);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0600);
    if (*saved < 0 || file < 0) {
      if (file >= 0) close(file);
      return false;
    }
    const bool moved = dup2(file, fd) >= 0;
    close(file);
    return moved;
  }
  static void Restore(int fd, int saved) {
    if (saved < 0) return;
    dup2(saved, fd);
    close(saved);
  }

  int saved_out_ = -1;
  int saved_err_ = -1;
  bool ok_ = false;
};

// What the tool prints for the file LogcatTest::WriteMixedFile makes.
const char kMixedClear[] =
    "[velalauncher][ INFO][2024/01/31 09:05:07.042][tid   4321][other.cpp]"
    "[kd_common::other_helper::enable_file_log][809] \xE5\xBC\x80\xE5\xA7\x8B\n"
    "[velalauncher][DEBUG][2024/01/31 09:05:07.042][tid   4321][downloader.cc]"
    "[CurlDownloader::Run][12] \n"
    "[velalauncher][ERROR][2024/01/31 09:05:07.042][tid   4321][downloader.cc]"
    "[CurlDownloader::Run][13] 50% of \xE4\xB8\x8B\xE8\xBD\xBD\n"
    "[velalauncher][FATAL][2024/01/31 09:05:07.042][tid   4321][a.cc][f][14] 100% [done] - ok\n"
    "[velalauncher][ WARN][2024/01/31 09:05:07.042][tid   4321][a.cc][f][15] clear again\n";

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class LogcatTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // Runs the built vela-logcat with args (no shell between); its standard output and error are
  // captured apart through files.
  ToolRun Logcat(const std::vector<std::string>& args) {
    const std::string program =
        std::string(VELA_BIN_DIR) + "/vela-logcat" + vela_test::kExecutableSuffix;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run;
    {
      const RedirectedStreams streams(dir_.Join("out"), dir_.Join("err"));
      if (!streams.ok()) return run;
      const int pid = kd_common::os::spawn_process_argv(program, argv, std::string(), nullptr);
      if (pid <= 0) return run;
      run.exit_code = kd_common::os::wait_process(pid);
    }
    run.out = ReadText(dir_.Join("out"));
    run.err = ReadText(dir_.Join("err"));
    return run;
  }

  // Writes <dir>/velalauncher_log20240131.txt on a fixed clock, the mixed file: clear lines at
  // threshold ALL, scrambled lines at DEBUG, then clear ones again.
  std::string WriteMixedFile(const std::string& key = std::string()) {
    const std::wstring prefix = fs::path(dir_.Join("velalauncher_log")).wstring();
    FileLogger logger(L"velalauncher", prefix, key, [] {
      LogStamp stamp;
      stamp.year = 2024;
      stamp.month = 1;
      stamp.day = 31;
      stamp.hour = 9;
      stamp.minute = 5;
      stamp.second = 7;
      stamp.millisecond = 42;
      stamp.thread_id = 4321;
      return stamp;
    });
    logger.SetLevel(kd_common::LOG_LEVEL_ALL);
    logger.Write(kd_common::LOG_LEVEL_INFO, "D:\\src\\kd_common\\other\\other.cpp",
                 "kd_common::other_helper::enable_file_log", 809, "\xE5\xBC\x80\xE5\xA7\x8B");
    logger.SetLevel(kd_common::LOG_LEVEL_DEBUG);
    logger.Write(kd_common::LOG_LEVEL_DEBUG, "/src/curl/downloader.cc", "CurlDownloader::Run", 12,
                 "%s", "");
    logger.Write(kd_common::LOG_LEVEL_ERROR, "/src/curl/downloader.cc", "CurlDownloader::Run", 13,
                 "%d%% of %s", 50, "\xE4\xB8\x8B\xE8\xBD\xBD");
    logger.Write(kd_common::LOG_LEVEL_FATAL, "a.cc", "f", 14, "100%% [done] - ok");
    logger.SetLevel(kd_common::LOG_LEVEL_ALL);
    logger.Write(kd_common::LOG_LEVEL_WARN, "a.cc", "f", 15, "clear again");
    return dir_.Join("velalauncher_log20240131.txt");
  }

  TempDir dir_;
};

// The lines of text without their ends ("\n" or "\r\n": the logger ends lines the system's way).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, cut - start));
  }
  return lines;
}

TEST_F(LogcatTest, MixedFilePrintsTheClearFormByteForByte) {
  const std::string file = WriteMixedFile();
  const std::vector<std::string> written = Lines(ReadFile(file));
  ASSERT_EQ(written.size(), 5u);
  // Clear, three scrambled (the empty message ends in "-"), clear.
  EXPECT_EQ(written[0][0], '[');
  EXPECT_EQ(written[1].back(), '-');
  for (int i = 1; i <= 3; ++i) EXPECT_NE(written[i][0], '[') << written[i];
  EXPECT_EQ(written[4][0], '[');

  const ToolRun run = Logcat({file});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kMixedClear);
  EXPECT_EQ(run.err, file + ": 5 lines, 0 undecodable\n");
}

TEST_F(LogcatTest, CarriageReturnLineEndsReadTheSame) {
  std::string crlf;
  for (const std::string& line : Lines(ReadFile(WriteMixedFile()))) crlf += line + "\r\n";
  WriteFile(dir_.Join("crlf.txt"), crlf);
  const ToolRun run = Logcat({dir_.Join("crlf.txt")});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kMixedClear);
}

TEST_F(LogcatTest, LastLineWithoutLineFeedIsRead) {
  std::string text;
  for (const std::string& line : Lines(ReadFile(WriteMixedFile()))) text += line + "\n";
  text.pop_back();
  WriteFile(dir_.Join("cut.txt"), text);
  const ToolRun run = Logcat({dir_.Join("cut.txt")});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kMixedClear);
}

TEST_F(LogcatTest, UndecodableLinesAreReportedWithTheirNumber) {
  const std::string good = Lines(ReadFile(WriteMixedFile()))[2];  // scrambled
  const std::string half = good.substr(0, good.find('-'));
  const std::string header = "[velalauncher][ERROR][2024/01/31 09:05:07.042][tid   4321]";
  const std::string other_key =
      kd_common::log_format::scramble(header + "[a.cc][f][1]", "other") + "-" +
      kd_common::log_format::scramble("m", "other");
  const std::string bad_lines[] = {
      good.substr(1),          // odd header half
      good + "A",              // odd message half
      "X" + good.substr(1),    // not hexadecimal
      half,                    // no "-"
      good + "-00",            // two "-"
      other_key,               // another key
      "free text",             // neither form
      header + "[cut",         // a clear header cut short
      "",                      // an empty line
  };
  for (const std::string& bad : bad_lines) {
    SCOPED_TRACE(bad);
    WriteFile(dir_.Join("bad.txt"), good + "\n" + bad + "\n" + good + "\n");
    const ToolRun run = Logcat({dir_.Join("bad.txt")});
    EXPECT_EQ(run.exit_code, 1);
    const std::string clear = Lines(kMixedClear)[2] + "\n";
    EXPECT_EQ(run.out, clear + "?? undecodable line 2: " + bad + "\n" + clear);
    EXPECT_EQ(run.err, dir_.Join("bad.txt") + ": 3 lines, 1 undecodable\n");
  }
}

TEST_F(LogcatTest, WrongKeyLeavesOnlyTheClearLines) {
  const std::string file = WriteMixedFile();
  const std::vector<std::string> written = Lines(ReadFile(file));
  const std::vector<std::string> clear = Lines(kMixedClear);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--key", "{00000000-0000-0000-0000-000000000000}", file},
        std::vector<std::string>{"--key=wrong", file}}) {
    const ToolRun run = Logcat(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, clear[0] + "\n" + "?? undecodable line 2: " + written[1] + "\n" +
                           "?? undecodable line 3: " + written[2] + "\n" +
                           "?? undecodable line 4: " + written[3] + "\n" + clear[4] + "\n");
    EXPECT_EQ(run.err, file + ": 5 lines, 3 undecodable\n");
  }
}

TEST_F(LogcatTest, KeyOptionReadsFilesOfAnotherKey) {
  const std::string file = WriteMixedFile("a key of this test");
  EXPECT_EQ(Logcat({file}).exit_code, 1);  // the build's key does not fit
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--key", "a key of this test", file},
        std::vector<std::string>{"--key=a key of this test", file},
        std::vector<std::string>{"--key", "a key of this test", "--", file}}) {
    const ToolRun run = Logcat(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, kMixedClear);
  }
}

TEST_F(LogcatTest, SeveralFilesAreNumberedEachOnItsOwn) {
  const std::string file = WriteMixedFile();
  WriteFile(dir_.Join("second.txt"), "junk\n" + Lines(ReadFile(file))[1] + "\n");
  const ToolRun run = Logcat({file, dir_.Join("second.txt")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, std::string(kMixedClear) + "?? undecodable line 1: junk\n" +
                         Lines(kMixedClear)[1] + "\n");
  EXPECT_EQ(run.err, file + ": 5 lines, 0 undecodable\n" + dir_.Join("second.txt") +
                         ": 2 lines, 1 undecodable\n");
}

TEST_F(LogcatTest, UsageErrorsAndMissingFilesExitWithTwo) {
  const std::string file = WriteMixedFile();
  const std::string usage = "usage: vela-logcat [--key KEY] FILE...";
  const std::string missing = "vela-logcat: cannot read " + dir_.Join("missing.txt");
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out_starts;  // what stdout starts with
    std::string err_starts;  // what stderr starts with
  } cases[] = {
      {{}, 2, "", usage},
      {{"--key"}, 2, "", usage},
      {{"--key="}, 2, "", usage},
      {{"--key", "k"}, 2, "", usage},
      {{"--verbose", file}, 2, "", usage},
      {{file, "--key"}, 2, "", usage},
      {{dir_.Join("missing.txt")}, 2, "", missing},
      {{dir_.Join("missing.txt"), file}, 2, kMixedClear, missing},
      {{dir_.path()}, 2, "", "vela-logcat: cannot read " + dir_.path()},  // a folder
      {{"--help"}, 0, usage, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    const ToolRun run = Logcat(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out.rfind(c.out_starts, 0), 0u) << run.out;
    EXPECT_EQ(run.err.rfind(c.err_starts, 0), 0u) << run.err;
    if (c.out_starts.empty()) {
      EXPECT_EQ(run.out, "");
    }
  }
}

}  // namespace
