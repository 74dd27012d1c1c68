// vela-logcat run as a program on day files that the logger wrote: clear and scrambled lines
// mixed, messages over several lines, bytes a terminal would act on, filters, following files
// as they grow and across days, records past the size bound, and its command line.
#include <fcntl.h>
#include <unistd.h>  // dup, dup2 (mingw-w64 has them as well)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/platform.h"
#include "support/temp_dir.h"

#include "kd_common/build_settings.h"
#include "kd_common/other/log_format.h"
#include "kd_common/os/process.h"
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

  // Starts vela-logcat with args in the background, its standard output and error leading to
  // the files out and err; its process id, or -1.
  int StartLogcat(const std::vector<std::string>& args, const std::string& out,
                  const std::string& err) {
    const std::string program =
        std::string(VELA_BIN_DIR) + "/vela-logcat" + vela_test::kExecutableSuffix;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    const RedirectedStreams streams(out, err);
    if (!streams.ok()) return -1;
    return kd_common::os::spawn_process_argv(program, argv, std::string(), nullptr);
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
  EXPECT_EQ(run.err, file + ": 5 lines, 5 records, 0 undecodable\n");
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
    EXPECT_EQ(run.err, dir_.Join("bad.txt") + ": 3 lines, 2 records, 1 undecodable\n");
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
    EXPECT_EQ(run.err, file + ": 5 lines, 2 records, 3 undecodable\n");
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
  EXPECT_EQ(run.err, file + ": 5 lines, 5 records, 0 undecodable\n" + dir_.Join("second.txt") +
                         ": 2 lines, 1 records, 1 undecodable\n");
}

TEST_F(LogcatTest, UsageErrorsAndMissingFilesExitWithTwo) {
  const std::string file = WriteMixedFile();
  const std::string missing = "vela-logcat: cannot read " + dir_.Join("missing.txt");
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out_starts;  // what stdout starts with
    std::string err;         // all of stderr when out_starts is "", else what it starts with
  } cases[] = {
      {{}, 2, "", "vela-logcat: no day file or log folder given (see --help)\n"},
      {{"--key"}, 2, "", "vela-logcat: option '--key' needs a value (see --help)\n"},
      {{"-k"}, 2, "", "vela-logcat: option '-k' needs a value (see --help)\n"},
      {{"--key="}, 2, "", "vela-logcat: --key needs a non-empty key (see --help)\n"},
      {{"--key", "k"}, 2, "", "vela-logcat: no day file or log folder given (see --help)\n"},
      {{"--verbose", file}, 2, "", "vela-logcat: unknown option '--verbose' (see --help)\n"},
      {{"--verbose=1", file}, 2, "", "vela-logcat: unknown option '--verbose' (see --help)\n"},
      {{"-fx", file}, 2, "", "vela-logcat: unknown option '-x' (see --help)\n"},
      {{file, "--key"}, 2, "", "vela-logcat: option '--key' needs a value (see --help)\n"},
      {{"--follow=yes", file}, 2, "",
       "vela-logcat: option '--follow' takes no value (see --help)\n"},
      {{"--level", "LOUD", file}, 2, "", "vela-logcat: unknown level 'LOUD' (see --help)\n"},
      {{"--level=", file}, 2, "", "vela-logcat: --level needs a level name (see --help)\n"},
      {{"--tid", "12a", file}, 2, "", "vela-logcat: --tid takes numbers, not '12a' (see --help)\n"},
      {{"--process=,", file}, 2, "", "vela-logcat: --process needs a name (see --help)\n"},
      {{dir_.Join("missing.txt")}, 2, "", missing + "\n"},
      {{dir_.Join("missing.txt"), file}, 2, kMixedClear, missing},
      {{"--help"}, 0, "usage: vela-logcat [OPTION]... PATH...\n", ""},
      {{"-h", "--bogus"}, 2, "", "vela-logcat: unknown option '--bogus' (see --help)\n"},
      {{"--version"}, 0, "vela-logcat 2.0\n", ""},
      {{"-V"}, 0, "vela-logcat 2.0\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    const ToolRun run = Logcat(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out.rfind(c.out_starts, 0), 0u) << run.out;
    if (c.out_starts.empty()) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, c.err);
    } else {
      EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    }
  }
}

// Every option takes its value both ways, before or after the paths.
TEST_F(LogcatTest, OptionValuesGoAfterAnEqualsSignOrAsTheNextArgument) {
  const std::string file = WriteMixedFile("a key of this test");
  const std::vector<std::string> clear = Lines(kMixedClear);
  const std::string errors = clear[2] + "\n" + clear[3] + "\n";
  const std::vector<std::vector<std::string>> spellings = {
      {"--key=a key of this test", "--level=ERROR", file},
      {"--key", "a key of this test", "--level", "ERROR", file},
      {file, "-k", "a key of this test", "-l", "error"},
      {"-ka key of this test", "-lERROR", "--", file},
  };
  for (const std::vector<std::string>& args : spellings) {
    SCOPED_TRACE(args[0]);
    const ToolRun run = Logcat(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, errors);
  }
}

// A writer of day files on a clock the test sets: records of one executable's name (into the
// series of day files named after series, by default the name), clear until Scramble is called.
class DayFileWriter {
 public:
  DayFileWriter(const std::string& folder, const std::wstring& name,
                std::wstring series = std::wstring())
      : stamp_(std::make_shared<LogStamp>()) {
    stamp_->year = 2024;
    stamp_->month = 1;
    stamp_->day = 31;
    stamp_->hour = 9;
    stamp_->minute = 5;
    stamp_->second = 7;
    stamp_->millisecond = 42;
    stamp_->thread_id = 4321;
    const std::shared_ptr<LogStamp> stamp = stamp_;
    if (series.empty()) series = name;
    logger_.reset(new FileLogger(name, fs::path(folder + "/").wstring() + series + L"_log",
                                 std::string(), [stamp] { return *stamp; }));
    logger_->SetLevel(kd_common::LOG_LEVEL_ALL);
  }
  void Write(int32_t level, const std::string& message, int line = 1) {
    logger_->Write(level, "a.cc", "f", line, "%s", message.c_str());
  }
  void Scramble() { logger_->EnableScramble(); }
  LogStamp& stamp() { return *stamp_; }

 private:
  std::shared_ptr<LogStamp> stamp_;
  std::unique_ptr<FileLogger> logger_;
};

// The header DayFileWriter gives a record.
std::string Header(const std::string& level_text, int line = 1,
                   const std::string& name = "velalauncher", long thread = 4321, int day = 31) {
  char text[160];
  std::snprintf(text, sizeof text, "[%s][%s][2024/%02d/%02d 09:05:07.042][tid%7ld][a.cc][f][%d]",
                name.c_str(), level_text.c_str(), day == 31 ? 1 : 2, day, thread, line);
  return text;
}

// The clear and the scrambled form of one file carry the same records.
struct Form {
  const char* what;
  bool scrambled;
};
const Form kForms[] = {{"clear", false}, {"scrambled", true}};

TEST_F(LogcatTest, MultiLineMessagesAreOneRecordInEitherForm) {
  const struct {
    std::string message;
    std::string shown;  // the message as printed
    // The Windows build writes clear day files in text mode: every "\n" of a message becomes
    // "\r\n", so a message's own "\r" stays before the line end. Null: as shown.
    const char* shown_windows_clear = nullptr;
  } cases[] = {
      {"InitUpdate: {\n   \"retData\" : {\n      \"version\" : 1900\n   }\n}",
       "InitUpdate: {\n   \"retData\" : {\n      \"version\" : 1900\n   }\n}"},
      {"one line", "one line"},
      {"windows\r\nline ends", "windows\nline ends", "windows\\x0d\nline ends"},
      {"ends with a break\n", "ends with a break\n"},
      {"\nstarts with a break", "\nstarts with a break"},
      {"blank\n\n\nlines", "blank\n\n\nlines"},
      {"[no header] goes on\n[velalauncher][cut", "[no header] goes on\n[velalauncher][cut"},
  };
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.what);
    const std::string folder = dir_.Join(form.what);
    fs::create_directory(folder);
    DayFileWriter writer(folder, L"velalauncher");
    if (form.scrambled) writer.Scramble();
    std::string expected;
    size_t lines = 0;
    int number = 0;
    for (const auto& c : cases) {
      writer.Write(kd_common::LOG_LEVEL_INFO, c.message, ++number);
      std::string shown = c.shown;
#ifdef _WIN32
      if (!form.scrambled && c.shown_windows_clear != nullptr) shown = c.shown_windows_clear;
#endif
      expected += Header(" INFO", number) + " " + shown + "\n";
      lines += form.scrambled ? 1 : Lines(shown + "\n").size();
    }
    const std::string file = folder + "/velalauncher_log20240131.txt";
    const ToolRun run = Logcat({file});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, file + ": " + std::to_string(lines) + " lines, " +
                           std::to_string(number) + " records, 0 undecodable\n");
  }
}

// A line before the first record belongs to none; so does a line after a scrambled record,
// whose message never goes on past its line.
TEST_F(LogcatTest, LinesOfNoRecordAreUndecodable) {
  DayFileWriter writer(dir_.path(), L"velalauncher");
  writer.Scramble();
  writer.Write(kd_common::LOG_LEVEL_INFO, "scrambled");
  const std::string scrambled = Lines(ReadFile(dir_.Join("velalauncher_log20240131.txt")))[0];
  const std::string clear = Header(" INFO") + " clear";
  const std::string other_key = kd_common::log_format::scramble(Header(" INFO"), "other") + "-" +
                                kd_common::log_format::scramble("m", "other");
  const struct {
    const char* what;
    std::string file;
    std::string out;
    int undecodable;
  } cases[] = {
      {"before the first record", "{\n" + clear + "\n",
       "?? undecodable line 1: {\n" + clear + "\n", 1},
      {"after a scrambled record", scrambled + "\n}\n",
       Header(" INFO") + " scrambled\n?? undecodable line 2: }\n", 1},
      {"after a clear record", clear + "\n}\n", clear + "\n}\n", 0},
      {"after a line of another key", clear + "\n" + other_key + "\n}\n",
       clear + "\n?? undecodable line 2: " + other_key + "\n?? undecodable line 3: }\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_.Join("case.txt"), c.file);
    const ToolRun run = Logcat({dir_.Join("case.txt")});
    EXPECT_EQ(run.exit_code, c.undecodable > 0 ? 1 : 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_NE(run.err.find(", " + std::to_string(c.undecodable) + " undecodable\n"),
              std::string::npos)
        << run.err;
  }
}

TEST_F(LogcatTest, BytesThatWouldActOnATerminalAreEscaped) {
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
      {"bell\x07 backspace\x08 del\x7f", "bell\\x07 backspace\\x08 del\\x7f"},
      {"cr\rinside", "cr\\x0dinside"},
      {"tab\tkept", "tab\tkept"},
      {"\xE4\xB8\x8B\xE8\xBD\xBD \xF0\x9F\x98\x80 \xC2\xA0 kept",
       "\xE4\xB8\x8B\xE8\xBD\xBD \xF0\x9F\x98\x80 \xC2\xA0 kept"},
      {"backslash \\x41 kept", "backslash \\x41 kept"},
      {"c1 \xC2\x85 \xC2\x9B", "c1 \\u0085 \\u009b"},
      {"invalid \xFF \xFE \x9B", "invalid \\xff \\xfe \\x9b"},
      {"cut short \xE4\xB8", "cut short \\xe4\\xb8"},
      {"overlong \xC0\xAF \xE0\x80\xAF", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
      {"surrogate \xED\xA0\x80", "surrogate \\xed\\xa0\\x80"},
      {"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80"},
      {"continued\n\x1b]0;title\x07", "continued\n\\x1b]0;title\\x07"},
  };
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.what);
    const std::string folder = dir_.Join(form.what);
    fs::create_directory(folder);
    DayFileWriter writer(folder, L"velalauncher");
    if (form.scrambled) writer.Scramble();
    std::string expected;
    for (const auto& c : cases) {
      writer.Write(kd_common::LOG_LEVEL_INFO, c.message);
      expected += Header(" INFO") + " " + c.shown + "\n";
    }
    const ToolRun run = Logcat({folder + "/velalauncher_log20240131.txt"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }
  // What no logger call can carry: a zero byte, and an undecodable line's controls.
  WriteFile(dir_.Join("raw.txt"), Header(" INFO") + std::string(" zero\0byte\n", 11) +
                                      "\xC2\x85\x1b[2J\n");
  WriteFile(dir_.Join("junk.txt"), "\x1b[2J\xFF\n");
  const ToolRun raw = Logcat({dir_.Join("raw.txt"), dir_.Join("junk.txt")});
  EXPECT_EQ(raw.out, Header(" INFO") + " zero\\x00byte\n\\u0085\\x1b[2J\n" +
                         "?? undecodable line 1: \\x1b[2J\\xff\n");
}

TEST_F(LogcatTest, FiltersPickRecordsByLevelProcessAndThread) {
  struct Record {
    const char* name;
    int32_t level;
    const char* level_text;
    long thread;
    const char* message;
  };
  const Record records[] = {
      {"velalauncher", kd_common::LOG_LEVEL_INFO, " INFO", 100, "info\ncontinued"},
      {"velalauncher", kd_common::LOG_LEVEL_DEBUG, "DEBUG", 100, "debug"},
      {"velalauncher", kd_common::LOG_LEVEL_WARN, " WARN", 101, "warn"},
      {"__update__", kd_common::LOG_LEVEL_ERROR, "ERROR", 200, "error\ncontinued"},
      {"__update__", kd_common::LOG_LEVEL_FATAL, "FATAL", 200, "fatal"},
      {"velalauncher", 12345, "NO_LEVEL", 101, "odd level"},
      {"velalauncher", kd_common::LOG_LEVEL_ALL, "ALL", 100, "all"},
  };
  // Both writers write to one file, the first half of the records clear, the rest scrambled.
  DayFileWriter launcher(dir_.path(), L"velalauncher");
  DayFileWriter updater(dir_.path(), L"__update__", L"velalauncher");
  std::vector<std::string> shown;
  for (size_t i = 0; i < std::size(records); ++i) {
    const Record& r = records[i];
    if (i == std::size(records) / 2) {
      launcher.Scramble();
      updater.Scramble();
    }
    DayFileWriter& writer = std::string(r.name) == "__update__" ? updater : launcher;
    const int line = static_cast<int>(i + 1);
    writer.stamp().thread_id = r.thread;
    writer.Write(r.level, r.message, line);
    shown.push_back(Header(r.level_text, line, r.name, r.thread) + " " + r.message + "\n");
  }
  const std::string file = dir_.Join("velalauncher_log20240131.txt");
  const struct {
    std::vector<std::string> args;
    std::vector<int> records;  // which records show, counted from 1
  } cases[] = {
      {{}, {1, 2, 3, 4, 5, 6, 7}},
      {{"--level=WARN"}, {3, 4, 5}},
      {{"--level=DEBUG"}, {2, 3, 4, 5}},  // INFO ranks below DEBUG
      {{"--level=info"}, {1, 2, 3, 4, 5}},
      {{"--level=ALL"}, {1, 2, 3, 4, 5, 6, 7}},
      {{"--level=ERROR,INFO"}, {1, 4}},
      {{"--level=no_level"}, {6}},
      {{"--level=OFF"}, {}},
      {{"--process=__update__"}, {4, 5}},
      {{"--process", "velalauncher,__update__"}, {1, 2, 3, 4, 5, 6, 7}},
      {{"--process=velalauncher", "--level=WARN"}, {3}},
      {{"--process=velagc"}, {}},
      {{"--tid=101"}, {3, 6}},
      {{"--tid", "100,200", "--level", "ERROR"}, {4, 5}},
      {{"--tid=7"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    std::vector<std::string> args = c.args;
    args.push_back(file);
    const ToolRun run = Logcat(args);
    std::string expected;
    for (int n : c.records) expected += shown[n - 1];
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    // Filters choose what is printed, not what is read.
    EXPECT_EQ(run.err, file + ": 8 lines, 7 records, 0 undecodable\n");
  }
}

// Polls until the file holds `wanted` (at most ten seconds); whether it does.
bool WaitForText(const std::string& path, const std::string& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (ReadText(path).find(wanted) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A record longer than the bound is printed up to it, with a line saying how much was left
// out; what follows it reads as ever. The bound holds for a line longer than the reader keeps.
TEST_F(LogcatTest, AHugeRecordIsCutAndSaysSo) {
  const size_t kBound = size_t{1} << 20;
  std::string many_lines;
  for (int i = 0; many_lines.size() < 3 * kBound; ++i) many_lines += "\nline " + std::to_string(i);
  const struct {
    const char* what;
    bool scrambled;
    std::string message;
  } cases[] = {
      {"one clear line", false, std::string(3 * kBound, 'x')},
      {"one scrambled line", true, std::string(3 * kBound, 'x')},
      {"many clear lines", false, many_lines},
      {"many lines scrambled", true, many_lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder =
        dir_.Join(c.scrambled ? "s" : "c") + std::to_string(c.message.size());
    fs::create_directory(folder);
    DayFileWriter writer(folder, L"velalauncher");
    if (c.scrambled) writer.Scramble();
    writer.Write(kd_common::LOG_LEVEL_INFO, c.message, 1);
    writer.Write(kd_common::LOG_LEVEL_INFO, "after", 2);
    const std::string record = Header(" INFO", 1) + " " + c.message;
    const std::string file = folder + "/velalauncher_log20240131.txt";
    const ToolRun run = Logcat({file});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string expected = record.substr(0, kBound) + "\n" + "?? record cut after " +
                                 std::to_string(kBound) + " bytes: " +
                                 std::to_string(record.size() - kBound) + " more not shown\n" +
                                 Header(" INFO", 2) + " after\n";
    EXPECT_EQ(run.out.size(), expected.size());
    EXPECT_TRUE(run.out == expected) << run.out.substr(kBound - 100, 300);
    EXPECT_NE(run.err.find(" 2 records, 0 undecodable, 1 cut\n"), std::string::npos) << run.err;
  }
}

// --follow on a log folder: records show as they are written, a partial line only once it is
// whole, a new writer's day files and the next day's file as they appear.
TEST_F(LogcatTest, FollowPrintsRecordsAsTheyAreWrittenAcrossDays) {
  const std::string folder = dir_.Join("pv_log");
  fs::create_directory(folder);
  DayFileWriter launcher(folder, L"velalauncher");
  launcher.Write(kd_common::LOG_LEVEL_INFO, "before the follower\nsecond line", 1);
  const std::string out = dir_.Join("follow.out");
  const int pid = StartLogcat({"--follow", folder}, out, dir_.Join("follow.err"));
  ASSERT_GT(pid, 0);
  std::string expected = Header(" INFO", 1) + " before the follower\nsecond line\n";
  // Each step waits until the follower has printed everything so far.
  const auto step = [&](const std::string& more) {
    expected += more;
    return WaitForText(out, expected);
  };
  bool ok = step("");
  if (ok) {
    launcher.Write(kd_common::LOG_LEVEL_ERROR, "appended\n{ \"a\": 1 }", 2);
    ok = step(Header("ERROR", 2) + " appended\n{ \"a\": 1 }\n");
  }
  if (ok) {
    launcher.Scramble();
    launcher.Write(kd_common::LOG_LEVEL_DEBUG, "scrambled", 3);
    ok = step(Header("DEBUG", 3) + " scrambled\n");
  }
  DayFileWriter updater(folder, L"__update__");
  if (ok) {
    updater.Write(kd_common::LOG_LEVEL_INFO, "a new writer", 4);
    ok = step(Header(" INFO", 4, "__update__") + " a new writer\n");
  }
  // Half a line, then two records elsewhere, each waited for: the follower has looked at the
  // half line since, and must not have taken it for a whole one.
  const std::string half = Header(" INFO", 5) + " written in";
  if (ok) {
    std::ofstream(folder + "/velalauncher_log20240131.txt", std::ios::binary | std::ios::app)
        << half;
    updater.Write(kd_common::LOG_LEVEL_INFO, "one", 6);
    ok = step(Header(" INFO", 6, "__update__") + " one\n");
  }
  if (ok) {
    updater.Write(kd_common::LOG_LEVEL_INFO, "two", 7);
    ok = step(Header(" INFO", 7, "__update__") + " two\n");
  }
  if (ok) {
    std::ofstream(folder + "/velalauncher_log20240131.txt", std::ios::binary | std::ios::app)
        << " two parts\n";
    ok = step(half + " two parts\n");
  }
  if (ok) {
    launcher.stamp().day = 1;
    launcher.stamp().month = 2;
    launcher.Write(kd_common::LOG_LEVEL_FATAL, "the next day", 8);
    ok = step(Header("FATAL", 8, "velalauncher", 4321, 1) + " the next day\n");
  }
  EXPECT_TRUE(ok) << "printed:\n" << ReadText(out) << "\nexpected:\n" << expected;
  kd_common::os::request_process_end(static_cast<uint32_t>(pid));
  const int exit_code = kd_common::os::wait_process(pid);
  EXPECT_EQ(ReadText(out), expected);
#ifndef _WIN32
  // Asked to end, it counts what it read; on Windows it is ended without being asked.
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(ReadText(dir_.Join("follow.err")),
            folder + "/velalauncher_log20240131.txt: 6 lines, 4 records, 0 undecodable\n" +
                folder + "/velalauncher_log20240201.txt: 1 lines, 1 records, 0 undecodable\n" +
                folder + "/__update___log20240131.txt: 3 lines, 3 records, 0 undecodable\n");
#else
  static_cast<void>(exit_code);
#endif
}

// --follow on a day file given by name goes on to its writer's next day, and only that.
TEST_F(LogcatTest, FollowingADayFileGoesOnToItsNextDayOnly) {
  DayFileWriter launcher(dir_.path(), L"velalauncher");
  DayFileWriter updater(dir_.path(), L"__update__");
  launcher.Write(kd_common::LOG_LEVEL_INFO, "first day", 1);
  const std::string out = dir_.Join("follow.out");
  const int pid = StartLogcat({dir_.Join("velalauncher_log20240131.txt"), "-f"}, out,
                              dir_.Join("follow.err"));
  ASSERT_GT(pid, 0);
  updater.Write(kd_common::LOG_LEVEL_INFO, "not followed", 2);
  launcher.stamp().day = 1;
  launcher.stamp().month = 2;
  launcher.Write(kd_common::LOG_LEVEL_INFO, "second day", 3);
  const std::string expected = Header(" INFO", 1) + " first day\n" +
                               Header(" INFO", 3, "velalauncher", 4321, 1) + " second day\n";
  EXPECT_TRUE(WaitForText(out, expected)) << ReadText(out);
  kd_common::os::request_process_end(static_cast<uint32_t>(pid));
  kd_common::os::wait_process(pid);
  EXPECT_EQ(ReadText(out), expected);
}

// A followed file that becomes shorter than what was read of it (cut, or replaced by a shorter
// one) is read again from its start, and says so.
TEST_F(LogcatTest, FollowReadsAFileCutShortFromItsStart) {
  const std::string file = dir_.Join("velalauncher_log20240131.txt");
  const std::string first = Header(" INFO", 1) + " a long first record of the old content\n";
  const std::string second = Header(" INFO", 2) + " new\n";
  WriteFile(file, first);
  const std::string out = dir_.Join("follow.out");
  const std::string err = dir_.Join("follow.err");
  const int pid = StartLogcat({"--follow", file}, out, err);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitForText(out, first)) << ReadText(out);
  WriteFile(file, second);
  EXPECT_TRUE(WaitForText(out, first + second)) << ReadText(out);
  EXPECT_TRUE(WaitForText(err, file + " was cut short; reading it again from its start\n"))
      << ReadText(err);
  kd_common::os::request_process_end(static_cast<uint32_t>(pid));
  kd_common::os::wait_process(pid);
  EXPECT_EQ(ReadText(out), first + second);
}

}  // namespace
