// The daily log file: line forms, levels, day files, cleanup, threads and enable_file_log.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/platform.h"
#include "support/servers.h"

#include "kd_common/build_settings.h"
#include "kd_common/file_helper.h"
#include "kd_common/os/environment.h"
#include "kd_common/os/local_time.h"
#include "kd_common/os/paths.h"
#include "kd_common/os/spawn.h"
#include "kd_common/os/thread_id.h"
#include "kd_common/other/log_cleanup.h"
#include "kd_common/other/log_format.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"

namespace kd_common {
namespace {

namespace fs = std::filesystem;
using log_format::LineKind;
using vela_test::TempDir;

// The loggers that MakeLogger builds get an empty key and fall back to this same build setting, so
// Decode can read their scrambled lines. A test that gives its logger another key has to compare
// against scramble with that key instead.
const std::string kKey = build_settings::kLogScrambleKey;
// The line that the default stamp_ of the fixture must give: month, day and time parts padded with
// zeros (9 becomes 09, 42 ms becomes 042) and the thread id padded with blanks to seven places.
// The message is spelled as bytes, so the comparison does not hang on the encoding of the source.
const char kFirstLine[] =
    "[velalauncher][ INFO][2024/01/31 09:05:07.042][tid   4321][other.cpp]"
    "[kd_common::other_helper::enable_file_log][809] \xE5\xBC\x80\xE5\xA7\x8B";

// Copies the values as given, with no range check, so a test can also build stamps such as second
// 60 or an eight-digit thread id.
LogStamp MakeStamp(int year, int month, int day, int hour, int minute, int second,
                   long millisecond, long thread_id) {
  LogStamp stamp;
  stamp.year = year;
  stamp.month = month;
  stamp.day = day;
  stamp.hour = hour;
  stamp.minute = minute;
  stamp.second = second;
  stamp.millisecond = millisecond;
  stamp.thread_id = thread_id;
  return stamp;
}

// Widens byte by byte without any code page, which is right for ASCII alone. Paths that may hold
// other bytes have to go through ansi_to_wide.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened reads as "",
// and tests of dropped lines rely on that: a day file that was never created counts as zero lines.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a file without their line ends (the system's text form); every line must end in
// one.
std::vector<std::string> ReadLines(const std::string& path) {
  const std::string text = ReadFile(path);
  const std::string end = vela_test::kTextLineEnd;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // An unfinished last line is reported here and still handed back by the loop below.
  EXPECT_TRUE(text.empty() || (text.size() >= end.size() &&
                               text.compare(text.size() - end.size(), end.size(), end) == 0))
      << path;
  std::vector<std::string> lines;
  // Each round takes the text up to the next line end and steps over that line end. With "\n" as
  // the line end, "a\nb\n" gives "a" (start 0, next 1) and "b" (start 2, next 3), then start is 4,
  // the size, and the loop stops without an empty extra line.
  for (size_t start = 0, next; start < text.size(); start = next + end.size()) {
    next = text.find(end, start);
    // A last line without its end is taken up to the end of the text. If next stayed npos, adding
    // the length of a one-byte line end would wrap to 0 and the loop would start over for ever.
    if (next == std::string::npos) next = text.size();
    lines.push_back(text.substr(start, next - start));
  }
  return lines;
}

// The clear form of a written line, whatever form it was written in.
std::string Decode(const std::string& line) {
  // Both written forms pass, so a test that cares which one was used looks at the first character
  // of the line itself. For an undecodable line the check fails and the result is empty, but the
  // calling test goes on.
  std::string clear;
  EXPECT_NE(log_format::decode_line(line, kKey, &clear), LineKind::kUndecodable) << line;
  return clear;
}

// The stream is a temporary and closes at the end of the statement, so the file is complete when
// the next call looks at it. An existing file is replaced by the one line "x".
void Touch(const std::string& path) { std::ofstream(path) << "x\n"; }

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size has to be tested first: for a text shorter than tail the subtraction would wrap, and
  // compare would throw for a position past the end.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---------------------------------------------------------------------------------------------
// Levels and names.

TEST(LogLevelText, NamesEveryLevelAndFallsBackToNoLevel) {
  // Only the exact constants have a name; a value between two of them gives NO_LEVEL, not the
  // nearest level. The names are padded to five characters so that the headers line up, while
  // NO_LEVEL is eight and makes its header wider.
  const struct {
    int32_t level;
    const char* text;
  } cases[] = {
      {LOG_LEVEL_ALL, "ALL"},     {LOG_LEVEL_INFO, " INFO"},   {LOG_LEVEL_DEBUG, "DEBUG"},
      {LOG_LEVEL_WARN, " WARN"},  {LOG_LEVEL_ERROR, "ERROR"},  {LOG_LEVEL_FATAL, "FATAL"},
      {LOG_LEVEL_OFF, " OFF "},   {0, "NO_LEVEL"},             {10001, "NO_LEVEL"},
      {-1, "NO_LEVEL"},
  };
  for (const auto& c : cases) EXPECT_STREQ(log_level_text(c.level), c.text) << c.level;
  // The limits of int32_t make the two thresholds work by plain comparison: no level is below
  // INT32_MIN, so ALL lets everything through, and with INT32_MAX as threshold only a line of
  // level OFF itself is not below it.
  EXPECT_EQ(LOG_LEVEL_ALL, INT32_MIN);
  EXPECT_EQ(LOG_LEVEL_OFF, INT32_MAX);
}

TEST(QualifiedFunctionName, ReducesCompilerSignatures) {
  // The return type, the parameter list, trailing qualifiers and the "[with ...]" part go; scopes,
  // template arguments and operator names stay. Blanks and brackets cannot simply be split on: in
  // the std::map row the return type itself holds a blank inside its angle brackets, and
  // operator() has a pair of parentheses that belongs to the name. A lambda is reduced to
  // <lambda>, also when nested.
  const struct {
    const char* signature;
    const char* name;
  } cases[] = {
      {"void ns::Class::Method(int) const", "ns::Class::Method"},
      {"int main()", "main"},
      {"main()", "main"},
      {"ns::C::C()", "ns::C::C"},
      {"ns::C::~C()", "ns::C::~C"},
      {"static int CoreWrapper::CanRun(const std::wstring&)", "CoreWrapper::CanRun"},
      {"std::map<int, std::__cxx11::basic_string<char> > ns::f2(std::pair<int, int>)", "ns::f2"},
      {"std::vector<T> ns::C::tm(std::map<int, T>) [with T = int]", "ns::C::tm"},
      {"void ns::D<T>::m() [with T = int]", "ns::D<T>::m"},
      {"static int ns::D<T>::E::f() [with T = std::pair<int, int>]", "ns::D<T>::E::f"},
      {"int ns::tf() [with int N = 3]", "ns::tf"},
      {"void ns::{anonymous}::anon()", "ns::{anonymous}::anon"},
      {"char* ns::name(void (*)(int), int (&)[4])", "ns::name"},
      {"const ns::C* ns::C::self() const &&", "ns::C::self"},
      {"void (* ns::get_handler())(int)", "ns::get_handler"},
      {"bool ns::C::operator<(const ns::C&) const", "ns::C::operator<"},
      {"ns::C& ns::C::operator<<(int)", "ns::C::operator<<"},
      {"bool ns::C::operator>(const ns::C&) const", "ns::C::operator>"},
      {"int ns::C::operator()(int)", "ns::C::operator()"},
      {"int ns::C::operator()()", "ns::C::operator()"},
      {"int ns::C::operator[](int)", "ns::C::operator[]"},
      {"const ns::C* ns::C::operator->() const", "ns::C::operator->"},
      {"ns::C::operator bool() const", "ns::C::operator bool"},
      {"ns::C::operator const char*() const", "ns::C::operator const char*"},
      {"static void* ns::C::operator new(size_t)", "ns::C::operator new"},
      {"void ns::operator_helper(int)", "ns::operator_helper"},
      {"ns::C::m(int) const::<lambda(int)>", "ns::C::m::<lambda>"},
      {"ns::C::m(int) const::<lambda(auto:1)> [with auto:1 = int]", "ns::C::m::<lambda>"},
      {"main()::<lambda()>::<lambda(int)>", "main::<lambda>::<lambda>"},
      {"int ns::C::operator()(int)::<lambda()>", "ns::C::operator()::<lambda>"},
      {"plain_name", "plain_name"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qualified_function_name(c.signature), c.name) << c.signature;
  }
  // A null signature counts as an empty one.
  EXPECT_EQ(qualified_function_name(nullptr), "");
}

// Feeds real __PRETTY_FUNCTION__ texts to the function, where the table above has typed ones. Both
// functions take an int so that there is a parameter list to remove, and the lambda sits in a
// const method so that a qualifier stands in the middle of its signature.
struct NamedByCompiler {
  static std::string Method(int) { return qualified_function_name(__PRETTY_FUNCTION__); }
  std::string Lambda() const {
    return [](int) { return qualified_function_name(__PRETTY_FUNCTION__); }(1);
  }
};

TEST(QualifiedFunctionName, NamesThisCompilersFunctions) {
  // "{anonymous}" is how GCC spells an unnamed namespace. These names follow the scopes of this
  // file, so moving or renaming NamedByCompiler changes what is expected here.
  EXPECT_EQ(NamedByCompiler::Method(0), "kd_common::{anonymous}::NamedByCompiler::Method");
  EXPECT_EQ(NamedByCompiler().Lambda(),
            "kd_common::{anonymous}::NamedByCompiler::Lambda::<lambda>");
}

// ---------------------------------------------------------------------------------------------
// Line text: header, scrambling, reading back.

TEST(LogFormat, SourceFileNameIsTheTextAfterTheLastSeparator) {
  // Both separators count on every platform, whichever comes last: "C:\src\mixed/dir\x.cpp" gives
  // "x.cpp". A path that ends in a separator has an empty file name.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"D:\\build\\kd_common\\log\\event_log.cpp", "event_log.cpp"},
      {"/src/kd_common/other/other.cc", "other.cc"},
      {"C:\\src\\mixed/dir\\x.cpp", "x.cpp"},
      {"other.cpp", "other.cpp"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(log_format::source_file_name(c.path), c.name) << c.path;
}

TEST(LogFormat, HeaderPadsEveryField) {
  EXPECT_EQ(log_format::line_header("velalauncher", " INFO",
                                    MakeStamp(2024, 1, 31, 9, 5, 7, 42, 4321), "other.cpp",
                                    "kd_common::other_helper::enable_file_log", 809),
            "[velalauncher][ INFO][2024/01/31 09:05:07.042][tid   4321][other.cpp]"
            "[kd_common::other_helper::enable_file_log][809]");
  // Widths are minimums, not limits: year 999 becomes 0999, but the eight digits of 12345678 are
  // written whole although the field is seven wide. The line number is not padded and may be
  // negative, and empty names leave "[]" so that the number of fields stays the same.
  EXPECT_EQ(log_format::line_header("n", "NO_LEVEL",
                                    MakeStamp(999, 12, 1, 23, 59, 60, 999, 12345678), "", "", -5),
            "[n][NO_LEVEL][0999/12/01 23:59:60.999][tid12345678][][][-5]");
}

TEST(LogFormat, ScrambleIsRc4InUpperCaseHex) {
  // Published RC4 test vectors.
  const struct {
    const char* key;
    const char* text;
    const char* hex;
  } cases[] = {
      {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
      {"Wiki", "pedia", "1021BF0420"},
      {"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"},
      {"Key", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_format::scramble(c.text, c.key), c.hex) << c.text;
    // Starting from "junk" shows that unscramble replaces the old content, also in the last row,
    // where the result is empty.
    std::string back = "junk";
    EXPECT_TRUE(log_format::unscramble(c.hex, c.key, &back));
    EXPECT_EQ(back, c.text);
  }
}

// If the keystream ran on from one text to the next, a line could be read only after all those
// before it. Starting afresh lets decode_line take any line, and each half of it, by itself.
TEST(LogFormat, ScrambleStartsAFreshKeystreamForEveryText) {
  const std::string text = "[velalauncher][DEBUG] the same text";
  const std::string once = log_format::scramble(text, kKey);
  EXPECT_EQ(log_format::scramble(text, kKey), once);
  EXPECT_EQ(once.size(), 2 * text.size());
  EXPECT_EQ(once.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The length 4 is given because the text holds a zero byte, at which the constructor without a
  // length would stop after "a". Neither a zero byte nor 0xFF may be lost on the way there and
  // back.
  const std::string with_zero("a\0b\xff", 4);
  std::string back;
  ASSERT_TRUE(log_format::unscramble(log_format::scramble(with_zero, kKey), kKey, &back));
  EXPECT_EQ(back, with_zero);
}

TEST(LogFormat, UnscrambleRefusesWhatIsNotEvenHex) {
  // "ABC", "AB CD" and "ab\r" have an odd length. "ABCG", "-1" and "0x12" have an even one and
  // must fail on their characters; the last two would pass if a general number parser, which takes
  // a sign or a 0x prefix, read the digits.
  for (const char* hex : {"ABC", "ABCG", "AB CD", "-1", "0x12", "ab\r"}) {
    std::string text;
    EXPECT_FALSE(log_format::unscramble(hex, kKey, &text)) << hex;
  }
  std::string text;
  // Lower-case digits are read as well, although scramble writes upper case only.
  EXPECT_TRUE(log_format::unscramble("bbf316e8d940af0ad3", "Key", &text));
  EXPECT_EQ(text, "Plaintext");
}

TEST(LogFormat, HeaderLengthFindsTheHeaderOfBothForms) {
  // With whole set, the text must be a header and nothing else, as in the decoded first half of a
  // scrambled line. Without it a blank must follow the header, as in a clear line, and the length
  // returned leaves that blank out.
  const std::string header =
      "[velalauncher][ INFO][2024/01/31 09:05:07.042][tid   4321][other.cpp][f][809]";
  // The name here is "a][b]c" and the function ends in "[]", so cutting at the first "]" or the
  // first "][" would split the fields in the wrong places.
  const std::string odd_names =
      "[a][b]c][ INFO][2024/01/31 09:05:07.042][tid      1][s.cc][ns::C::operator[]][7]";
  // The widest forms that line_header can be made to give for level and thread id, eight
  // characters each, together with a negative line number. They have to be recognised as well, or
  // lines the logger itself writes could not be read back.
  const std::string extremes = "[n][NO_LEVEL][2024/01/31 09:05:07.042][tid12345678][s][f][-1]";
  const std::string off = "[][ OFF ][2024/01/31 09:05:07.042][tid     -1][s][f][0]";
  // The rows from "[n][INFO]" on each spoil one thing in a good header: level without its padding,
  // month, milliseconds, hour or thread id too short, a line number that is no number, a missing
  // last field, a missing first bracket. Before them, the " [x][1] more" row makes sure that a
  // message that looks like further fields does not lengthen the header.
  const struct {
    std::string text;
    bool whole;
    std::string header;  // "" when text does not start with a header
  } cases[] = {
      {header, true, header},
      {header + " message", false, header},
      {header + " ", false, header},
      {header + " [x][1] more", false, header},
      {header, false, ""},  // the clear form has a blank after the header
      {header + " x", true, ""},
      {odd_names + " m", false, odd_names},
      {extremes, true, extremes},
      {off, true, off},
      {"[n][INFO][2024/01/31 09:05:07.042][tid      1][s][f][1]", true, ""},
      {"[n][ INFO][2024/1/31 09:05:07.042][tid      1][s][f][1]", true, ""},
      {"[n][ INFO][2024/01/31 09:05:07.42][tid      1][s][f][1]", true, ""},
      {"[n][ INFO][2024/01/31 9:05:07.042][tid      1][s][f][1]", true, ""},
      {"[n][ INFO][2024/01/31 09:05:07.042][tid 1][s][f][1]", true, ""},
      {"[n][ INFO][2024/01/31 09:05:07.042][tid      1][s][f][x]", true, ""},
      {"[n][ INFO][2024/01/31 09:05:07.042][tid      1][s][f]", true, ""},
      {"n][ INFO][2024/01/31 09:05:07.042][tid      1][s][f][1]", true, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    const size_t expected = c.header.empty() ? std::string::npos : c.header.size();
    EXPECT_EQ(log_format::header_length(c.text, c.whole), expected) << c.text;
  }
}

TEST(LogFormat, DecodeLineReadsEachKindOfLine) {
  const std::string header = "[v][ERROR][2024/01/31 09:05:07.042][tid   4321][a.cc][f][1]";
  // The halves are scrambled separately and joined by "-", which is no hexadecimal digit and so
  // marks the border. The blank of the clear form is not stored; decode_line puts it back, which
  // is why a line with an empty message reads as the header and one blank.
  const std::string scrambled =
      log_format::scramble(header, kKey) + "-" + log_format::scramble("50% done", kKey);
  // This line is well-formed hexadecimal with one "-". Only the decoded first half, which is not a
  // header, shows that the key is wrong, and decode_line then reports the line as undecodable
  // instead of returning garbage.
  const std::string wrong_key =
      log_format::scramble(header, "other") + "-" + log_format::scramble("x", "other");
  const struct {
    std::string line;
    LineKind kind;
    std::string clear;
  } cases[] = {
      {header + " clear text", LineKind::kClear, header + " clear text"},
      {header + " crlf\r", LineKind::kClear, header + " crlf"},
      {scrambled, LineKind::kScrambled, header + " 50% done"},
      {scrambled + "\r", LineKind::kScrambled, header + " 50% done"},
      {log_format::scramble(header, kKey) + "-", LineKind::kScrambled, header + " "},
      {wrong_key, LineKind::kUndecodable, ""},
      {scrambled.substr(1), LineKind::kUndecodable, ""},              // odd header half
      {scrambled + "0", LineKind::kUndecodable, ""},                  // odd message half
      {"ZZ" + scrambled.substr(2), LineKind::kUndecodable, ""},        // not hexadecimal
      {log_format::scramble(header, kKey), LineKind::kUndecodable, ""},  // no "-"
      {scrambled + "-00", LineKind::kUndecodable, ""},                // two "-"
      {"-", LineKind::kUndecodable, ""},
      {"", LineKind::kUndecodable, ""},
      {"plain words", LineKind::kUndecodable, ""},
      {log_format::scramble("not a header", kKey) + "-", LineKind::kUndecodable, ""},
  };
  for (const auto& c : cases) {
    // For undecodable lines the table expects "", so the old content has to be cleared on failure
    // too.
    std::string clear = "junk";
    EXPECT_EQ(log_format::decode_line(c.line, kKey, &clear), c.kind) << c.line;
    EXPECT_EQ(clear, c.clear) << c.line;
  }
}

// ---------------------------------------------------------------------------------------------
// The logger writing day files.

class FileLoggerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test builds its paths on an
  // empty folder name.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // The clock reads stamp_ through this each time it is called, so a test moves time for an
  // existing logger by assigning to stamp_. The logger must not outlive the fixture; the tests
  // keep it in a local variable.
  std::unique_ptr<FileLogger> MakeLogger(const std::string& prefix) {
    // An empty key: the build setting, which Decode uses.
    return std::make_unique<FileLogger>(L"velalauncher", Wide(prefix), std::string(),
                                        [this] { return stamp_; });
  }
  std::unique_ptr<FileLogger> MakeLogger() { return MakeLogger(dir_.Join("velalauncher_log")); }
  std::string DayFile(const std::string& date) const {
    return dir_.Join("velalauncher_log" + date + ".txt");
  }

  TempDir dir_;
  // The last day of a month, so one day later both day and month change. With this date a cleanup
  // keeps the files of 29, 30 and 31 January.
  LogStamp stamp_ = MakeStamp(2024, 1, 31, 9, 5, 7, 42, 4321);
};

TEST_F(FileLoggerTest, FirstLineInClearMatchesTheFileFormatByteForByte) {
  auto logger = MakeLogger();
  logger->SetLevel(LOG_LEVEL_ALL);
  logger->Write(LOG_LEVEL_INFO, "/home/dev/vela/kd_common/other/other.cpp",
                "kd_common::other_helper::enable_file_log", 809, "\xE5\xBC\x80\xE5\xA7\x8B");
  // The logger still exists at this point, so the test also needs Write to have passed the line on
  // to the file before it returned, not just when the logger is destroyed.
  EXPECT_EQ(ReadFile(DayFile("20240131")), std::string(kFirstLine) + vela_test::kTextLineEnd);
}

TEST_F(FileLoggerTest, LevelBelowTheThresholdIsDropped) {
  // A line is dropped when its level is below the threshold and written when they are equal, which
  // is why OFF lets a line of level OFF through. A level without a name, such as 1, is compared
  // like the others.
  const struct {
    int32_t threshold;
    int32_t level;
    bool written;
  } cases[] = {
      {LOG_LEVEL_DEBUG, LOG_LEVEL_INFO, false},  // INFO ranks below DEBUG
      {LOG_LEVEL_DEBUG, LOG_LEVEL_DEBUG, true},  {LOG_LEVEL_DEBUG, LOG_LEVEL_ERROR, true},
      {LOG_LEVEL_ALL, LOG_LEVEL_INFO, true},     {LOG_LEVEL_ALL, 1, true},
      {LOG_LEVEL_ERROR, LOG_LEVEL_WARN, false},  {LOG_LEVEL_OFF, LOG_LEVEL_FATAL, false},
      {LOG_LEVEL_OFF, LOG_LEVEL_OFF, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    SCOPED_TRACE(c.level);
    // Loggers add to an existing day file, so a line left by the row before would be counted
    // again. When nothing is written no file appears, and ReadLines gives zero lines for it.
    std::remove(DayFile("20240131").c_str());
    auto logger = MakeLogger();
    EXPECT_EQ(logger->level(), LOG_LEVEL_DEBUG);  // the initial threshold
    logger->SetLevel(c.threshold);
    EXPECT_EQ(logger->level(), c.threshold);
    logger->Write(c.level, "a.cc", "f", 1, "line %d", 1);
    EXPECT_EQ(ReadLines(DayFile("20240131")).size(), c.written ? 1u : 0u);
  }
}

TEST_F(FileLoggerTest, ClearOnlyAtThresholdAllWithoutScramble) {
  // Clear text needs both conditions at once. A threshold of DEBUG or INFO scrambles without any
  // call to EnableScramble, and EnableScramble wins even at ALL. FATAL is not below any threshold
  // used here, so each row writes its one line.
  const struct {
    int32_t threshold;
    bool scramble;
    bool clear;
  } cases[] = {
      {LOG_LEVEL_ALL, false, true},
      {LOG_LEVEL_ALL, true, false},
      {LOG_LEVEL_DEBUG, false, false},
      {LOG_LEVEL_INFO, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    std::remove(DayFile("20240131").c_str());
    auto logger = MakeLogger();
    logger->SetLevel(c.threshold);
    if (c.scramble) logger->EnableScramble();
    logger->Write(LOG_LEVEL_FATAL, "x/y.cc", "ns::f", 12, "%s and %d%%", "text", 50);
    const std::vector<std::string> lines = ReadLines(DayFile("20240131"));
    ASSERT_EQ(lines.size(), 1u);
    // Scrambled lines consist of hexadecimal digits and "-", so a "[" at the start can only be the
    // clear form.
    EXPECT_EQ(lines[0][0] == '[', c.clear) << lines[0];
    EXPECT_EQ(Decode(lines[0]),
              "[velalauncher][FATAL][2024/01/31 09:05:07.042][tid   4321][y.cc][ns::f][12] "
              "text and 50%");
  }
}

TEST_F(FileLoggerTest, ScrambledLineIsTwoHexHalves) {
  auto logger = MakeLogger();
  logger->EnableScramble();
  logger->Write(LOG_LEVEL_ERROR, "a.cc", "f", 3, "%s", "");
  logger->Write(LOG_LEVEL_ERROR, "a.cc", "f", 3, "%s", "");
  logger->Write(LOG_LEVEL_ERROR, "a.cc", "f", 3, "\xE4\xB8\x8B\xE8\xBD\xBD %d%%", 7);
  const std::vector<std::string> lines = ReadLines(DayFile("20240131"));
  ASSERT_EQ(lines.size(), 3u);
  const std::string clear_header =
      "[velalauncher][ERROR][2024/01/31 09:05:07.042][tid   4321][a.cc][f][3]";
  // An empty message leaves the line ending in "-"; the same text scrambles the same way.
  EXPECT_EQ(lines[0], log_format::scramble(clear_header, kKey) + "-");
  EXPECT_EQ(lines[1], lines[0]);
  // Each byte becomes two digits, and the first "-" is the border between the halves. The header
  // has 70 bytes, so it stands at index 140; the nine bytes of the message, six and " 7%", add 18
  // digits after it.
  EXPECT_EQ(lines[2].find('-'), 2 * clear_header.size());
  EXPECT_EQ(lines[2].find_first_not_of("0123456789ABCDEF-"), std::string::npos);
  EXPECT_EQ(Decode(lines[2]), clear_header + " \xE4\xB8\x8B\xE8\xBD\xBD 7%");
}

TEST_F(FileLoggerTest, EmptyScrambleKeyMeansTheBuildSetting) {
  // The prefixes differ, so the two loggers write to separate files and each can be read on its
  // own. They write the same message at the same time, and only the key tells the lines apart.
  FileLogger logger(L"velalauncher", Wide(dir_.Join("velalauncher_log")), "",
                    [this] { return stamp_; });
  FileLogger keyed(L"velalauncher", Wide(dir_.Join("keyed_log")), "Key",
                   [this] { return stamp_; });
  logger.Write(LOG_LEVEL_ERROR, "a.cc", "f", 1, "m");
  keyed.Write(LOG_LEVEL_ERROR, "a.cc", "f", 1, "m");
  // at(0) throws when no line was written, which fails the test cleanly; operator[] on an empty
  // vector would be undefined.
  const std::string line = ReadLines(DayFile("20240131")).at(0);
  EXPECT_EQ(line.substr(line.find('-') + 1), log_format::scramble("m", kKey));
  const std::string keyed_line = ReadLines(dir_.Join("keyed_log20240131.txt")).at(0);
  EXPECT_EQ(keyed_line.substr(keyed_line.find('-') + 1), log_format::scramble("m", "Key"));
}

TEST_F(FileLoggerTest, WideFormWritesTheSameLines) {
  // The message reaches the file in the ANSI code page: UTF-8 on Linux, GBK on a Chinese
  // Windows (and under Wine here).
  const wchar_t* const word = L"\u00e9\u4e0b";
#ifdef _WIN32
  const std::string word_bytes = "\xA8\xA6\xCF\xC2";
#else
  const std::string word_bytes = "\xC3\xA9\xE4\xB8\x8B";
#endif
  for (bool scramble : {false, true}) {
    SCOPED_TRACE(scramble);
    std::remove(DayFile("20240131").c_str());
    auto logger = MakeLogger();
    logger->SetLevel(LOG_LEVEL_ALL);
    if (scramble) logger->EnableScramble();
    logger->WriteW(LOG_LEVEL_WARN, L"C:\\src\\launcher\\core.cpp", L"CoreWrapper::Run", 77,
                   L"%ls=%d 100%%", word, 3);
    // An empty wide message is still a line. In clear it ends in the blank after the header,
    // scrambled it ends in "-", and Decode gives the same text for both, so one expectation serves
    // both passes.
    logger->WriteW(LOG_LEVEL_WARN, L"core.cpp", L"f", 1, L"");
    const std::vector<std::string> lines = ReadLines(DayFile("20240131"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0] == '[', !scramble);
    EXPECT_EQ(Decode(lines[0]),
              "[velalauncher][ WARN][2024/01/31 09:05:07.042][tid   4321][core.cpp]"
              "[CoreWrapper::Run][77] " + word_bytes + "=3 100%");
    EXPECT_EQ(Decode(lines[1]),
              "[velalauncher][ WARN][2024/01/31 09:05:07.042][tid   4321][core.cpp][f][1] ");
  }
}

TEST_F(FileLoggerTest, MidnightSwitchesToTheNewDayFile) {
  auto logger = MakeLogger();
  logger->SetLevel(LOG_LEVEL_ALL);  // (a cleanup on 31 Jan would delete a 1 Feb file)
  Touch(DayFile("20240201"));       // content of the same day is kept
  // The two stamps are one millisecond apart. The date of the stamp alone decides on the file: the
  // first line goes to the old day and the next two go behind the "x" in the new one, which shows
  // that the file is extended and not emptied.
  stamp_ = MakeStamp(2024, 1, 31, 23, 59, 59, 999, 7);
  logger->Write(LOG_LEVEL_INFO, "a.cc", "f", 1, "before");
  stamp_ = MakeStamp(2024, 2, 1, 0, 0, 0, 0, 7);
  logger->Write(LOG_LEVEL_INFO, "a.cc", "f", 2, "after");
  logger->Write(LOG_LEVEL_INFO, "a.cc", "f", 3, "again");
  EXPECT_EQ(ReadLines(DayFile("20240131")),
            std::vector<std::string>{
                "[velalauncher][ INFO][2024/01/31 23:59:59.999][tid      7][a.cc][f][1] before"});
  EXPECT_EQ(ReadLines(DayFile("20240201")),
            (std::vector<std::string>{
                "x",
                "[velalauncher][ INFO][2024/02/01 00:00:00.000][tid      7][a.cc][f][2] after",
                "[velalauncher][ INFO][2024/02/01 00:00:00.000][tid      7][a.cc][f][3] again"}));
}

TEST_F(FileLoggerTest, DayFilePathLongerThan254IsNeverOpened) {
  // Most of the length goes into the folder. Even for a path of 300 characters the file name stays
  // below 150 (300 - 150 - 1 = 149), well within the 255 bytes Linux allows for a name, so that a
  // missing file comes from the logger's own limit on the path.
  const std::string deep = dir_.Join(std::string(150, 'd'));
  ASSERT_TRUE(fs::create_directory(deep));
  for (size_t length : {253u, 254u, 255u, 300u}) {
    SCOPED_TRACE(length);
    // <deep>/<n x's>_log20240131.txt is `length` characters long.
    const size_t name_length = length - deep.size() - 1 - std::string("_log20240131.txt").size();
    const std::string prefix = deep + "/" + std::string(name_length, 'x') + "_log";
    const std::string day_file = prefix + "20240131.txt";
    // Guards the arithmetic above, which is unsigned and needs deep to be at most 236 characters:
    // 253 - 236 - 1 - 16 = 0. With a longer temp folder name_length would wrap.
    ASSERT_EQ(day_file.size(), length);
    auto logger = MakeLogger(prefix);
    logger->Write(LOG_LEVEL_ERROR, "a.cc", "f", 1, "m");
    EXPECT_EQ(fs::exists(day_file), length <= 254);
    // Nor under a name cut to the limit.
    if (length > 254) {
      EXPECT_FALSE(fs::exists(day_file.substr(0, 254)));
    }
  }
}

TEST_F(FileLoggerTest, UnopenableDayFileDropsLinesSilently) {
  // The folder does not exist yet, so the first attempt to open the day file fails. Creating the
  // folder afterwards makes opening possible, and that the file is still missing after the second
  // line shows that the logger did not try again.
  auto logger = MakeLogger(dir_.Join("missing/velalauncher_log"));
  logger->Write(LOG_LEVEL_ERROR, "a.cc", "f", 1, "m");
  ASSERT_TRUE(fs::create_directory(dir_.Join("missing")));
  // Not retried until the day of the month changes.
  logger->Write(LOG_LEVEL_ERROR, "a.cc", "f", 2, "m");
  EXPECT_FALSE(fs::exists(dir_.Join("missing/velalauncher_log20240131.txt")));
  stamp_.day = 1;
  stamp_.month = 2;
  logger->Write(LOG_LEVEL_ERROR, "a.cc", "f", 3, "m");
  // Only the third line is there: the first two were dropped, not kept back for a later file.
  EXPECT_EQ(ReadLines(dir_.Join("missing/velalauncher_log20240201.txt")).size(), 1u);
}

TEST_F(FileLoggerTest, SetLevelByNameTakesOnlyExactLowerCaseNames) {
  const struct {
    const wchar_t* name;
    int32_t level;  // LOG_LEVEL_DEBUG, the initial threshold, for names that change nothing
    bool cleans;
  } cases[] = {
      {L"off", LOG_LEVEL_OFF, true},       {L"fatal", LOG_LEVEL_FATAL, true},
      {L"error", LOG_LEVEL_ERROR, true},   {L"warn", LOG_LEVEL_WARN, true},
      {L"debug", LOG_LEVEL_DEBUG, true},   {L"info", LOG_LEVEL_INFO, true},
      {L"all", LOG_LEVEL_ALL, true},       {L"Info", LOG_LEVEL_DEBUG, false},
      {L"ALL", LOG_LEVEL_DEBUG, false},    {L"all ", LOG_LEVEL_DEBUG, false},
      {L"", LOG_LEVEL_DEBUG, false},       {L"verbose", LOG_LEVEL_DEBUG, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wide_to_utf8(c.name));
    // Created anew for each row, since most rows delete it. An unknown name must change neither
    // the threshold nor the folder, while "debug" cleans although the threshold stays what it was.
    Touch(DayFile("20240101"));  // a month old: every cleanup deletes it
    auto logger = MakeLogger();
    logger->SetLevelByName(c.name);
    EXPECT_EQ(logger->level(), c.level);
    EXPECT_EQ(fs::exists(DayFile("20240101")), !c.cleans);
  }
}

TEST_F(FileLoggerTest, SetLevelCleansTheDirectoryForTheClocksDay) {
  // The window is the clock's day and the two before it: for 31 January, 29 January is the oldest
  // day kept. The file of 1 February goes because it lies in the future of stamp_, whatever the
  // real date of the run is.
  for (const char* date : {"20240128", "20240129", "20240131", "20240201"}) Touch(DayFile(date));
  auto logger = MakeLogger();
  logger->SetLevel(LOG_LEVEL_ERROR);
  EXPECT_FALSE(fs::exists(DayFile("20240128")));
  EXPECT_TRUE(fs::exists(DayFile("20240129")));
  EXPECT_TRUE(fs::exists(DayFile("20240131")));
  EXPECT_FALSE(fs::exists(DayFile("20240201")));
}

TEST_F(FileLoggerTest, ConcurrentThreadsWriteWholeLinesInTheirOwnOrder) {
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 400;
  for (bool scramble : {false, true}) {
    SCOPED_TRACE(scramble);
    std::remove(DayFile("20240131").c_str());
    // The clock puts in the id of the thread that calls it, so the ids in the file are right only
    // if the logger asks the clock on the writing thread. It uses nothing of the fixture and can
    // be called from all threads at once.
    FileLogger logger(L"velalauncher", Wide(dir_.Join("velalauncher_log")), std::string(), [] {
      return MakeStamp(2024, 1, 31, 12, 0, 0, 0, os::current_thread_id());
    });
    logger.SetLevel(LOG_LEVEL_ALL);
    if (scramble) logger.EnableScramble();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < kLinesPerThread; ++i) {
          // i % 97 gives messages a tail of 0 to 96 letters. With lines of such different lengths,
          // pieces mixed from two threads would break the exact comparison below.
          logger.Write(LOG_LEVEL_DEBUG, "worker.cc", "Worker::Run", 10 + t,
                       "thread %d line %d %s", t, i, std::string(i % 97, 'p').c_str());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();

    const std::vector<std::string> lines = ReadLines(DayFile("20240131"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesPerThread));
    std::vector<int> next(kThreads, 0);
    std::vector<std::string> tids(kThreads);
    for (const std::string& line : lines) {
      const std::string clear = Decode(line);
      const size_t header = log_format::header_length(clear, false);
      ASSERT_NE(header, std::string::npos) << line;
      int t = -1;
      int i = -1;
      ASSERT_EQ(std::sscanf(clear.c_str() + header, " thread %d line %d", &t, &i), 2) << clear;
      ASSERT_TRUE(t >= 0 && t < kThreads) << clear;
      // Lines of different threads may come in any order, but those of one thread must count up
      // from 0 without a gap. Together with the total number of lines this shows that none is lost
      // or doubled.
      EXPECT_EQ(i, next[t]++) << clear;
      EXPECT_EQ(clear.substr(header + 1), "thread " + std::to_string(t) + " line " +
                                              std::to_string(i) + " " + std::string(i % 97, 'p'));
      // Twelve characters are "[tid", the seven places of the id and "]". An id of eight digits
      // pushes the bracket out but is still compared whole.
      const std::string tid = clear.substr(clear.find("[tid"), 12);
      if (tids[t].empty()) tids[t] = tid;
      EXPECT_EQ(tid, tids[t]);
    }
    // unique only drops equal neighbours, so the ids have to be sorted first. Two threads with the
    // same id would shorten the range.
    std::sort(tids.begin(), tids.end());
    EXPECT_EQ(std::unique(tids.begin(), tids.end()), tids.end());  // one id per thread
  }
}

// ---------------------------------------------------------------------------------------------
// Cleanup of old day files.

TEST(LogCleanup, DayFileDateReadsTheTextAfterLog) {
  // The date is the text between the first "log" and the next ".", and it must be eight digits
  // that form a real day: 20240229 is found, 20230229 is not. Without "log" or a "." after it the
  // result is kNone. In "catalog_log20240131.txt" the first "log" is inside "catalog", which
  // leaves "_log20240131", so it is kInvalid.
  const struct {
    const wchar_t* name;
    log_cleanup::FileDate result;
    int year, month, day;
  } cases[] = {
      {L"velalauncher_log20240131.txt", log_cleanup::FileDate::kFound, 2024, 1, 31},
      {L"velagc_log20240229.txt", log_cleanup::FileDate::kFound, 2024, 2, 29},
      {L"log19991231.old.txt", log_cleanup::FileDate::kFound, 1999, 12, 31},
      {L"readme.txt", log_cleanup::FileDate::kNone, 0, 0, 0},
      {L"velalauncher_log20240131", log_cleanup::FileDate::kNone, 0, 0, 0},
      {L"x_logabc.txt", log_cleanup::FileDate::kInvalid, 0, 0, 0},
      {L"x_log.txt", log_cleanup::FileDate::kInvalid, 0, 0, 0},
      {L"x_log2024013.txt", log_cleanup::FileDate::kInvalid, 0, 0, 0},
      {L"x_log202401310.txt", log_cleanup::FileDate::kInvalid, 0, 0, 0},
      {L"x_log20230229.txt", log_cleanup::FileDate::kInvalid, 0, 0, 0},
      {L"x_log20241301.txt", log_cleanup::FileDate::kInvalid, 0, 0, 0},
      {L"x_log2024-1-31.txt", log_cleanup::FileDate::kInvalid, 0, 0, 0},
      {L"catalog_log20240131.txt", log_cleanup::FileDate::kInvalid, 0, 0, 0},  // first "log"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wide_to_utf8(c.name));
    boost::gregorian::date date;
    // ASSERT, because the date is compared only once the result is known to be as expected.
    ASSERT_EQ(log_cleanup::day_file_date(c.name, &date), c.result);
    if (c.result == log_cleanup::FileDate::kFound) {
      EXPECT_EQ(date, boost::gregorian::date(c.year, c.month, c.day));
    }
  }
}

TEST(LogCleanup, KeepsThreeDaysAndStopsAtABadDate) {
  TempDir dir;
  // The difference between the two odd results matters here: a file without a date is passed over,
  // one with a bad date ends the walk. The last two rows need the walk to go by name, so that
  // y_log20200101.txt comes after x_logabc.txt and stays in spite of its age.
  const struct {
    const char* name;
    bool kept;
  } files[] = {
      {"readme.txt", true},                     // no "log"
      {"velalauncher_log20231231.txt", false},
      {"velalauncher_log20240128.txt", false},
      {"velalauncher_log20240129.txt", true},
      {"velalauncher_log20240130.txt", true},
      {"velalauncher_log20240131.txt", true},
      {"velalauncher_log20240201.txt", false},  // in the future
      {"velalauncher_log20240101.dat", true},   // not a ".txt"
      {"x_logabc.txt", true},                   // does not read: the walk ends here
      {"y_log20200101.txt", true},              // after it, left alone
  };
  for (const auto& file : files) Touch(dir.Join(file.name));
  log_cleanup::clean_log_dir(Wide(dir.path() + "/"), boost::gregorian::date(2024, 1, 31));
  for (const auto& file : files) EXPECT_EQ(fs::exists(dir.Join(file.name)), file.kept) << file.name;
}

// The log folder's path comes from the system: a "\" in a folder above it is part of a name
// and never makes a day file's name look like another.
TEST(LogCleanup, FolderNamesWithBackslashesAreNoPartOfTheFileName) {
  // Taking the text after the last "\" as the file name would give
  // "b/pv_log/velalauncher_log20240101.txt" for the first folder. Its first "log" is the one in
  // pv_log, the date would not read, the walk would end and the old file would stay. The second
  // folder also brings a "log" and a "." of its own.
  for (const char* folder : {"a\\b", "log\\x.y"}) {
    SCOPED_TRACE(folder);
    TempDir temp;
    const std::string dir = temp.Join(std::string(folder) + "/pv_log");
    ASSERT_TRUE(fs::create_directories(dir));
    Touch(dir + "/velalauncher_log20240101.txt");
    Touch(dir + "/velalauncher_log20240131.txt");
    log_cleanup::clean_log_dir(ansi_to_wide(dir + "/"), boost::gregorian::date(2024, 1, 31));
    EXPECT_FALSE(fs::exists(dir + "/velalauncher_log20240101.txt"));
    EXPECT_TRUE(fs::exists(dir + "/velalauncher_log20240131.txt"));
  }
}

TEST(LogCleanup, MissingDirectoryIsNoFailure) {
  TempDir dir;
  // The call must return without throwing, and it must not create the folder it was asked to
  // clean.
  log_cleanup::clean_log_dir(Wide(dir.Join("none/")), boost::gregorian::date(2024, 1, 31));
  EXPECT_FALSE(fs::exists(dir.Join("none")));
}

// ---------------------------------------------------------------------------------------------
// enable_file_log creates the one process logger, so each case runs in a child process: this
// test program started again on the one case.

struct ChildLog {
  // The number of the line right after this one, where KD_LOG stands. The two have to stay next to
  // each other; anything put between them makes the expected line number wrong.
  static constexpr int kLine = __LINE__ + 1;
  static void Write() { KD_LOG(LOG_LEVEL_ERROR, "n=%d %s", 7, "done"); }
};

std::string DayFileName(const os::LocalTime& time) {
  char name[64];
  std::snprintf(name, sizeof name, "velalauncher_log%04d%02d%02d.txt", time.year, time.month,
                time.day);
  return name;
}

// Runs `program` (this test program or a copy of it) on the one case `test`, with the
// environment variable `name` set to `value` so that the case knows it is the child. Its exit
// code, -1 when it could not be started.
int RunChild(const std::string& program, const std::string& test, const char* name,
             const std::string& value) {
  // The child inherits the environment of this process, so the variable has to be set before the
  // start. It is removed once the child has ended; otherwise later tests here, or their children,
  // could take themselves for the child.
  os::set_environment_variable(name, value);
  // The filter must be the exact suite and case name, so renaming a test means changing the string
  // at its RunChild call too.
  const int pid = os::spawn_process_argv(program, {program, "--gtest_filter=" + test},
                                         std::string(), nullptr);
  const int code = pid > 0 ? os::wait_process(pid) : -1;
  os::unset_environment_variable(name);
  return code;
}

// A name from std::filesystem in the ANSI code page, as the folders are named here (on Windows
// its narrow form is UTF-8).
std::string AnsiName(const fs::path& name) {
#ifdef _WIN32
  return wide_to_ansi(name.wstring());
#else
  return name.string();
#endif
}

// The child gets the module path and the two flags as "<plain><scramble><module>".
TEST(EnableFileLog, CreatesTheProcessLoggerAndWritesTheFirstLine) {
  const char kChild[] = "LOGGER_TEST_FIRST_LINE";
  // In the child this branch does the work and always ends in exit, so it never reaches the part
  // below and starts no further children. Each step has its own exit code from 2 to 6, which the
  // parent's comparison with 0 prints when a step fails.
  if (const char* given = std::getenv(kChild)) {
    const std::string args = given;
    if (args.size() < 3) std::exit(2);
    const bool plain_allowed = args[0] == '1';
    const bool force_scramble = args[1] == '1';
    const std::wstring module = Wide(args.substr(2));
    if (file_logger() != nullptr) std::exit(3);
    FileLogger* logger = other_helper::enable_file_log(plain_allowed, module, force_scramble);
    if (logger == nullptr || file_logger() != logger) std::exit(4);
    // A second call must hand back the existing logger. It also may not write another first line,
    // which the parent checks by expecting exactly two lines.
    if (other_helper::enable_file_log(true, module) != logger) std::exit(5);
    // The level is ALL for every row of the table, so it is the two flags and not the threshold
    // that decide between clear and scrambled lines.
    if (logger->level() != LOG_LEVEL_ALL) std::exit(6);
    ChildLog::Write();
    std::exit(0);
  }
  const struct {
    bool plain_allowed;
    bool force_scramble;
    bool clear;
  } cases[] = {
      {true, false, true},
      {true, true, false},
      {false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain_allowed);
    SCOPED_TRACE(c.force_scramble);
    TempDir dir;
    // No such file is made: the path only supplies the folder, in which pv_log is created, and the
    // logger's name, "velalauncher", without the part from the first "." on.
    const std::string module = dir.Join("velalauncher.x.exe");
    const std::string before = DayFileName(os::local_time_now());
    // For the first row this gives "10" followed by the path. The flags are one character each, so
    // the child can take the path from index 2 on, whatever it contains.
    const std::string args =
        std::string(c.plain_allowed ? "1" : "0") + (c.force_scramble ? "1" : "0") + module;
    ASSERT_EQ(0, RunChild(os::executable_path(),
                          "EnableFileLog.CreatesTheProcessLoggerAndWritesTheFirstLine", kChild,
                          args));
    const std::string after = DayFileName(os::local_time_now());

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.Join("pv_log"))) {
      files.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(files.size(), 1u);
    // Named after the local date of the run (which may have passed midnight).
    EXPECT_TRUE(files[0] == before || files[0] == after) << files[0];
    const std::vector<std::string> lines = ReadLines(dir.Join("pv_log/" + files[0]));
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) EXPECT_EQ(line[0] == '[', c.clear) << line;
    const std::string first = Decode(lines[0]);
    const std::string second = Decode(lines[1]);
    EXPECT_EQ(first.rfind("[velalauncher][ INFO][", 0), 0u) << first;
    // Time and thread id differ from run to run, so only the beginning and the end of each line
    // are compared.
    const std::string first_tail =
        "[other.cpp][kd_common::other_helper::enable_file_log][809] \xE5\xBC\x80\xE5\xA7\x8B";
    EXPECT_TRUE(EndsWith(first, first_tail)) << first;
    EXPECT_EQ(second.rfind("[velalauncher][ERROR][", 0), 0u) << second;
    // File, function and line come from the place of the KD_LOG call, so renaming this file, the
    // namespace or ChildLog changes the text expected here.
    const std::string second_tail =
        "[logger_test.cc][kd_common::{anonymous}::ChildLog::Write][" +
        std::to_string(ChildLog::kLine) + "] n=7 done";
    EXPECT_TRUE(EndsWith(second, second_tail)) << second;
  }
}

// Without a module the logger is named after the running executable and writes beside it: a
// copy of this test binary, named like the launcher, runs this test again in a temp folder.
// The folder's name is bytes: on Linux a "\" is part of it and so is a byte that is no UTF-8.
TEST(EnableFileLog, DefaultModuleIsTheRunningExecutable) {
  const char kAsLauncher[] = "LOGGER_TEST_AS_LAUNCHER";
  // Only the presence of the variable counts, not its value. The child leaves by returning, so its
  // exit code is the result of the test run.
  if (std::getenv(kAsLauncher) != nullptr) {
    other_helper::enable_file_log(true);
    return;
  }
#ifdef _WIN32
  // "\" separates there; names are in the ANSI code page.
  const std::string folders[] = {"plain", wide_to_ansi(L"caf\u00e9 \u6570\u636e")};
#else
  const std::string folders[] = {"plain", "a\\b", "pv_log\\x", "caf\xe9"};
#endif
  const std::string self = wide_to_ansi(get_install_dir_slash() + get_own_file_name());
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    TempDir temp;
    const std::string dir = temp.Join(folder);
    ASSERT_TRUE(fs::create_directory(os::filesystem_path(dir)));
    const std::string copy = dir + "/velalauncher.x.exe";
    // The copy has to be a real program, since the logger's name and folder are to come from the
    // running executable and no module path is given.
    ASSERT_TRUE(fs::copy_file(os::filesystem_path(self), os::filesystem_path(copy)));
    const std::string before = DayFileName(os::local_time_now());
    ASSERT_EQ(0, RunChild(copy, "EnableFileLog.DefaultModuleIsTheRunningExecutable", kAsLauncher,
                          "1"));
    const std::string after = DayFileName(os::local_time_now());
    const bool before_exists = fs::exists(os::filesystem_path(dir + "/pv_log/" + before));
    // If midnight passed during the run, the file carries either the earlier or the later date.
    // When neither exists, the later name is read and gives no lines, which the next check
    // reports.
    const std::string day_file = before_exists ? before : after;
    const std::vector<std::string> lines = ReadLines(dir + "/pv_log/" + day_file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[velalauncher][ INFO][", 0), 0u) << lines[0];
    // Nothing beside the folder: only what the run was given and what it wrote.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(temp.path()))
      entries.push_back(AnsiName(entry.path().filename()));
    // Had a "\" in the folder's name been taken for a separator on Linux, or the byte 0xE9 been
    // converted to something else, pv_log could have landed in another folder next to this one,
    // and the list would show it.
    EXPECT_EQ(entries, std::vector<std::string>{folder});
  }
}

TEST(EnableFileLog, CleansOldFilesAtStart) {
  const char kChild[] = "LOGGER_TEST_CLEAN_DIR";
  if (const char* dir = std::getenv(kChild)) {
    // Plain text is not allowed here, which makes no difference to the cleanup. This logger uses
    // the real clock, so the old file is dated 2000, outside the window on whatever day the test
    // runs.
    other_helper::enable_file_log(false, Wide(std::string(dir) + "/velalauncher.exe"));
    std::exit(0);
  }
  TempDir dir;
  // The folder exists before the logger does, so enable_file_log has to accept a pv_log that is
  // already there and already has files in it.
  ASSERT_TRUE(fs::create_directory(dir.Join("pv_log")));
  Touch(dir.Join("pv_log/velalauncher_log20000101.txt"));
  Touch(dir.Join("pv_log/readme.txt"));
  ASSERT_EQ(0, RunChild(os::executable_path(), "EnableFileLog.CleansOldFilesAtStart", kChild,
                        dir.path()));
  EXPECT_FALSE(fs::exists(dir.Join("pv_log/velalauncher_log20000101.txt")));
  EXPECT_TRUE(fs::exists(dir.Join("pv_log/readme.txt")));
}

}  // namespace
}  // namespace kd_common
