/*
 * Checks reading, writing and section deletion in INI-style profile files, mostly by comparing
 * exact bytes. A case works in a temporary folder of its own: it puts raw bytes into config.ini,
 * calls a profile function, then compares the returned value or the whole file with what is
 * expected. Tables hold the cases that differ only in text, and their rows name themselves through
 * SCOPED_TRACE. The later cases look at the file as an object in its folder: its mode, its time
 * stamp, links at its name, temp files beside it and threads writing it together.
 */
#include "kd_common/profile.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <boost/filesystem.hpp>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kd_common/os/file_io.h"
#include "kd_common/os/process.h"
#include "kd_common/os/spawn.h"
#include "kd_common/text.h"
#include "support/platform.h"
#include "support/temp_dir.h"

namespace kd_common {
namespace {

namespace fs = boost::filesystem;

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = vela_test::MakeTempDir("vela_profile_");
    path_ = dir_ + "/config.ini";
  }
  // Takes the whole tree, so cases may leave subfolders, links and stray temp files behind.
  void TearDown() override { fs::remove_all(dir_); }

  void Put(const std::string& bytes) { Put(path_, bytes); }
  // Binary mode keeps "\n" and "\r\n" as given on Windows too. The stream is a temporary that
  // closes at the end of the statement, so the bytes are in the file before the caller's next
  // step; earlier content is truncated.
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string Get() const { return Get(path_); }
  // Reads in binary for the same reason as Put, so comparisons see the real line endings. A file
  // that cannot be opened gives an empty string.
  static std::string Get(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::wstring file() const { return ansi_to_wide(path_); }
  // The names come in directory order, which is not sorted. The callers compare with no name or a
  // single one, so the order does not matter to them.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir_), end; it != end; ++it)
      names.push_back(it->path().filename().string());
    return names;
  }

  std::string dir_;
  std::string path_;
};

struct ReadCase {
  const char* name;
  const char* content;
  const wchar_t* section;
  const wchar_t* key;
  const wchar_t* def;
  // Counts characters including the terminating one, as in the Windows call: a size of 4 leaves
  // room for "abc" out of "abcdef". Sizes 1 and 0 both give an empty string.
  size_t buffer;
  const wchar_t* expected;
};

// The rows fix the order of the steps as well as the results. Blanks are trimmed, then one
// matching pair of quotes is removed, and only then is the value cut: "abcdef" in quotes with a
// buffer of 4 gives abc, not a quote and two letters. A lookup stops at the first section of the
// name, so j in a second [S] is not found and the default comes back.
const ReadCase kReadCases[] = {
    {"plain", "[channel]\nfrom=abc\n", L"channel", L"from", L"d", 64, L"abc"},
    {"names ignore case", "[Channel]\nFROM=abc\n", L"cHANNEL", L"From", L"d", 64, L"abc"},
    {"blanks trimmed", "  [ channel ]  \n \t from \t=  a b \t\n", L"channel", L"from", L"d", 64,
     L"a b"},
    {"query names trimmed", "[channel]\nfrom=abc\n", L" channel ", L" from", L"d", 64, L"abc"},
    {"double quotes", "[s]\nk=\" a b \"\n", L"s", L"k", L"d", 64, L" a b "},
    {"single quotes", "[s]\nk='x'\n", L"s", L"k", L"d", 64, L"x"},
    {"mismatched quotes kept", "[s]\nk=\"x'\n", L"s", L"k", L"d", 64, L"\"x'"},
    {"lone quote kept", "[s]\nk=\"\n", L"s", L"k", L"d", 64, L"\""},
    {"empty quotes", "[s]\nk=\"\"\n", L"s", L"k", L"d", 64, L""},
    {"crlf", "[s]\r\nk=v\r\n[t]\r\nk=w\r\n", L"t", L"k", L"d", 64, L"w"},
    {"utf8 bom", "\xEF\xBB\xBF[s]\nk=v\n", L"s", L"k", L"d", 64, L"v"},
    {"no final newline", "[s]\nk=v", L"s", L"k", L"d", 64, L"v"},
    {"empty value is no default", "[s]\nk=\n", L"s", L"k", L"d", 64, L""},
    {"value keeps later equals", "[s]\nurl=http://x/?a=b\n", L"s", L"url", L"d", 64,
     L"http://x/?a=b"},
    {"missing key", "[s]\nk=v\n", L"s", L"other", L"def", 64, L"def"},
    {"missing section", "[s]\nk=v\n", L"t", L"k", L"def", 64, L"def"},
    {"key of another section", "[s]\nk=v\n[t]\nj=w\n", L"t", L"k", L"def", 64, L"def"},
    {"key before any section", "k=v\n[s]\n", L"s", L"k", L"def", 64, L"def"},
    {"lines without equals ignored", "[s]\n; comment\njunk\nk=v\n", L"s", L"k", L"d", 64, L"v"},
    {"first section wins", "[s]\nk=1\n[S]\nk=2\nj=3\n", L"s", L"j", L"d", 64, L"d"},
    {"first key wins", "[s]\nk=1\nK=2\n", L"s", L"k", L"d", 64, L"1"},
    {"header without bracket is a key line", "[s]\n[k=v\n", L"s", L"[k", L"d", 64, L"v"},
    {"last bracket closes the name", "[a]b]\nk=v\n", L"a]b", L"k", L"d", 64, L"v"},
    {"value cut to buffer", "[s]\nk=abcdef\n", L"s", L"k", L"d", 4, L"abc"},
    {"cut after quotes go", "[s]\nk=\"abcdef\"\n", L"s", L"k", L"d", 4, L"abc"},
    {"buffer of one", "[s]\nk=abc\n", L"s", L"k", L"d", 1, L""},
    {"buffer of zero", "[s]\nk=abc\n", L"s", L"k", L"d", 0, L""},
    {"default cut", "", L"s", L"k", L"defaults", 4, L"def"},
    {"default loses trailing spaces", "", L"s", L"k", L" d  ", 64, L" d"},
    {"undecodable bytes stay local", "[s]\n\xFF\xFE=\x80\nk=v\n", L"s", L"k", L"d", 64, L"v"},
    // The system has no comments: a ";" line is a key whose name starts with ";".
    {"comment read by its name", "[s]\n;k=v\n", L"s", L";k", L"d", 64, L"v"},
    {"indented comment read by its name", "[s]\n \t; k = v\n", L"s", L"; k", L"d", 64, L"v"},
    {"comment is not the key it names", "[s]\n;k=v\n", L"s", L"k", L"d", 64, L"d"},
    {"keys before any section have no name", "k=v\n[s]\n", L"", L"k", L"d", 64, L"v"},
    {"comment before the key", "[s]\n;k=1\nk=2\n", L"s", L"k", L"d", 64, L"2"},
    {"semicolon inside a name", "[s]\na;b=v\n", L"s", L"a;b", L"d", 64, L"v"},
    {"lone cr ends lines", "[s]\rk=v\rj=w", L"s", L"k", L"d", 64, L"v"},
    {"lone cr ends a value", "[s]\nk=v\rj=w\n", L"s", L"j", L"d", 64, L"w"},
    {"cr cr lf", "[s]\r\r\nk=v\r\r\n", L"s", L"k", L"d", 64, L"v"},
    {"lone cr before a header", "[s]\nk=v\r[t]\nk=w\n", L"t", L"k", L"d", 64, L"w"},
};

TEST_F(ProfileTest, ReadsLikeThePrivateProfileFunctions) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    // Replaces the previous row's file; the read after it has to go to the file again and not to
    // anything remembered from the row before.
    Put(c.content);
    EXPECT_EQ(c.expected, profile_read_string(file(), c.section, c.key, c.def, c.buffer));
  }
}

TEST_F(ProfileTest, NonAsciiNamesIgnoreCaseInAUnicodeLocale) {
  // Copied into a string because the next setlocale call may overwrite the storage the returned
  // pointer refers to.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  Put("[\xC3\x84RGER]\n\xC3\x9C=1\n");  // [ÄRGER] Ü=1
  const std::wstring value = profile_read_string(file(), L"\u00E4rger", L"\u00FC", L"d", 64);
  // The locale belongs to the whole process, so it is put back before the check and later cases
  // run under the one they expect.
  std::setlocale(LC_CTYPE, saved.c_str());
  EXPECT_EQ(L"1", value);
}

TEST_F(ProfileTest, NulBytesInsideTheFileDoNotEndIt) {
  // The explicit length is needed because a plain literal would end at the first NUL. The 14 bytes
  // are the 13 written ones and the literal's own closing NUL, so the file also ends in a NUL
  // after its last newline.
  Put(std::string("[s]\nz=\0\0\nk=v\n", 14));
  EXPECT_EQ(L"v", profile_read_string(file(), L"s", L"k", L"d", 64));
}

TEST_F(ProfileTest, MissingFileGivesDefaults) {
  EXPECT_EQ(L"Tarn", profile_read_string(file(), L"tray", L"name", L"Tarn", 64));
  EXPECT_EQ(7, profile_read_int(file(), L"Install", L"flag", 7));
  // A path that exists but cannot be read as a file counts as missing for reads; writes to the
  // same kind of path fail instead.
  EXPECT_EQ(L"x", profile_read_string(ansi_to_wide(dir_), L"s", L"k", L"x", 64));  // a folder
}

TEST_F(ProfileTest, ReaderReadsManyKeysFromOneSnapshot) {
  Put("[Service]\nSignKey = abc\nAppId=\"q x\"\n[Client]\nDataKey=0x10\n");
  // The content is taken here, in the constructor. The Put that follows changes SignKey on disk,
  // yet the reader still has to answer abc.
  const ProfileReader reader(file());
  Put("[Service]\nSignKey=changed\n");  // later content is not seen
  EXPECT_EQ(L"abc", reader.ReadString(L"service", L"signkey", L"d", 64));
  EXPECT_EQ(L"q x", reader.ReadString(L"Service", L"AppId", L"d", 64));
  // The buffer rule holds for the reader too: of "q x" a size of 2 leaves one character.
  EXPECT_EQ(L"q", reader.ReadString(L"Service", L"AppId", L"d", 2));
  EXPECT_EQ(16, reader.ReadInt(L"Client", L"DataKey", 7));
  EXPECT_EQ(7, reader.ReadInt(L"Client", L"Missing", 7));
  // The section is absent, so the default is returned, with its trailing spaces removed as for
  // profile_read_string.
  EXPECT_EQ(L"d", reader.ReadString(L"Log", L"ScrambleKey", L"d  ", 64));

  const ProfileReader missing(ansi_to_wide(dir_ + "/absent.ini"));
  EXPECT_EQ(L"Tarn", missing.ReadString(L"tray", L"name", L"Tarn", 64));
  EXPECT_EQ(3, missing.ReadInt(L"General", L"LaunchMode", 3));
}

struct IntCase {
  const char* value;  // nullptr: the key is missing
  int expected;
};

// An empty or missing value gives the default, while text without a leading number gives 0. Digits
// are read up to the first character that does not fit, and the result wraps to 32 bits:
// 4294967295 becomes -1 and 4294967296 becomes 0. The prefixes count in lower case only, so 0X1F
// stops after its 0, and a leading zero does not mean octal: 09 is 9. The last expected value is
// written as a subtraction because 2147483648 does not fit an int.
TEST_F(ProfileTest, ReadsIntegersLikeTheSystem) {
  const IntCase cases[] = {
      {nullptr, -5}, {"", -5},       {"42", 42},        {"-17", -17},     {"+5", 5},
      {" 7 ", 7},    {"12abc", 12},  {"abc", 0},        {"-", 0},         {"0x1F", 31},
      {"0x1f", 31},  {"0X1F", 0},    {"0b101", 5},      {"0o17", 15},     {"0x", 0},
      {"09", 9},     {"\"9\"", 9},   {"4294967295", -1}, {"4294967296", 0}, {"-0x10", -16},
      {"2147483648", -2147483647 - 1},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(missing)" : c.value);
    // A null value leaves the section header alone, so the section is present and only the key is
    // missing.
    Put(std::string("[Install]\n") + (c.value == nullptr ? "" : std::string("flag=") + c.value));
    EXPECT_EQ(c.expected, profile_read_int(file(), L"install", L"FLAG", -5));
  }
}

// The boundary lies between 29 and 30 characters. With 29 zeros the 7 is the 30th character and is
// not seen, giving 0; with 28 zeros it is the 29th and counts, giving 7.
TEST_F(ProfileTest, IntegerLooksAtThirtyCharactersAtMost) {
  Put("[s]\nk=" + std::string(29, '0') + "7\n");
  EXPECT_EQ(0, profile_read_int(file(), L"s", L"k", -1));
  Put("[s]\nk=" + std::string(28, '0') + "7\n");
  EXPECT_EQ(7, profile_read_int(file(), L"s", L"k", -1));
}

// The before and after fields are whole files, so a row also fails when a write disturbs a byte
// outside the line it is meant to change.
struct WriteCase {
  const char* name;
  const char* before;
  const wchar_t* section;
  const wchar_t* key;
  const wchar_t* value;
  const char* after;
};

// A replaced line keeps its name and spacing up to the value: "x = 1 " written with 9 becomes "x =
// 9", although the caller asked for X. A new key goes after the section's last line that is not
// blank, leaving the blank lines before the next header. Added lines take the file's own ending,
// be it lf, crlf or a lone cr. A value ends at its first line break, so text after it cannot
// become a header or a key.
const WriteCase kWriteCases[] = {
    {"replaces in place", "; top\n[a]\nx = 1 \n# note\ny=2\n\n[b]\nx=3\n", L"A", L"X", L"9",
     "; top\n[a]\nx = 9\n# note\ny=2\n\n[b]\nx=3\n"},
    {"appends key after the section's last line", "[a]\nx=1\n\n\n[b]\nx=3\n", L"a", L"new",
     L"v", "[a]\nx=1\nnew=v\n\n\n[b]\nx=3\n"},
    {"appends key to an empty last section", "[a]\nx=1\n[b]", L"b", L"k", L"v",
     "[a]\nx=1\n[b]\nk=v\n"},
    {"appends a missing section", "[a]\nx=1\n", L"b", L"k", L"v", "[a]\nx=1\n[b]\nk=v\n"},
    {"ends an unterminated last line first", "[a]\nx=1", L"b", L"k", L"v",
     "[a]\nx=1\n[b]\nk=v\n"},
    {"keeps crlf", "[a]\r\nx=1\r\n", L"a", L"y", L"2", "[a]\r\nx=1\r\ny=2\r\n"},
    {"keeps crlf of a replaced line", "[a]\r\nx=1\r\n", L"a", L"x", L"2", "[a]\r\nx=2\r\n"},
    {"keeps the bom", "\xEF\xBB\xBF[a]\nx=1\n", L"a", L"x", L"2", "\xEF\xBB\xBF[a]\nx=2\n"},
    {"empty file", "", L"s", L"k", L"v", "[s]\nk=v\n"},
    {"first of duplicate sections", "[a]\nx=1\n[a]\nx=2\n", L"a", L"x", L"3",
     "[a]\nx=3\n[a]\nx=2\n"},
    {"undecodable lines kept byte for byte", "\x80\xFF\n[a]\n\xC3=\xFE\nx=1\n", L"a", L"x",
     L"2", "\x80\xFF\n[a]\n\xC3=\xFE\nx=2\n"},
    {"value cut at a line break", "[a]\n", L"a", L"k", L"v1\r\n[evil]\nx=y",
     "[a]\nk=v1\n"},
    {"empty value", "[a]\nx=1\n", L"a", L"x", L"", "[a]\nx=\n"},
    {"comments keep their place", "[a]\n; x=0\nx=1\n; tail\n", L"a", L"x", L"2",
     "[a]\n; x=0\nx=2\n; tail\n"},
    {"a commented key is not the key", "[a]\n;x=1\n", L"a", L"x", L"2", "[a]\n;x=1\nx=2\n"},
    {"keeps lone cr", "[a]\rx=1\r", L"a", L"y", L"2", "[a]\rx=1\ry=2\r"},
    {"replaces between lone crs", "[a]\rx=1\ry=2\r", L"a", L"x", L"3", "[a]\rx=3\ry=2\r"},
    {"new section after lone crs", "[a]\rx=1", L"b", L"k", L"v", "[a]\rx=1\r[b]\rk=v\r"},
};

TEST_F(ProfileTest, WritesChangeOnlyTheLineConcerned) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    Put(c.before);
    ASSERT_TRUE(profile_write_string(file(), c.section, c.key, c.value));
    EXPECT_EQ(c.after, Get());
  }
}

TEST_F(ProfileTest, WrittenValuesReadBack) {
  ASSERT_TRUE(profile_write_string(file(), L"channel", L"kd_token", L"ABC"));
  ASSERT_TRUE(profile_write_string(file(), L"tray", L"name", L"Tarn"));
  // Differs from the first write only in letter case, so it must replace that line. The file keeps
  // the spelling of the first write, as the comparison of the whole file shows.
  ASSERT_TRUE(profile_write_string(file(), L"Channel", L"KD_TOKEN", L"DEF"));
  EXPECT_EQ(L"DEF", profile_read_string(file(), L"channel", L"kd_token", L"", 64));
  EXPECT_EQ(L"Tarn", profile_read_string(file(), L"TRAY", L"Name", L"", 64));
  EXPECT_EQ("[channel]\nkd_token=DEF\n[tray]\nname=Tarn\n", Get());
}

// Names and values travel in the ANSI code page: UTF-8 on Linux, GBK on a Chinese Windows (and
// under Wine here), which has no emoji.
TEST_F(ProfileTest, ChineseNamesAndValuesRoundTrip) {
#ifdef _WIN32
  // The expected bytes are spelled out for each code page instead of being converted by the code
  // under test, so a mistake shared by both directions of the conversion would still show.
  const std::string zhong = "\xD6\xD0", e = "\xA8\xA6", wen = "\xCE\xC4", ta_en = "\xCB\xFE\xB6\xF7";
  const std::wstring smile;
  const std::string smile_bytes;
#else
  const std::string zhong = "\xE4\xB8\xAD", e = "\xC3\xA9", wen = "\xE6\x96\x87",
                    ta_en = "\xE5\xA1\x94\xE6\x81\xA9";
  const std::wstring smile = L" \U0001F600";
  const std::string smile_bytes = " \xF0\x9F\x98\x80";
#endif
  // Reads bytes the writer did not produce; the write is tried afterwards, starting from an
  // emptied file.
  Put("[" + zhong + "]\n" + e + "=" + wen + "\n");
  EXPECT_EQ(L"\u6587", profile_read_string(file(), L"\u4E2D", L"\u00E9", L"d", 64));
  Put("");
  ASSERT_TRUE(profile_write_string(file(), L"\u4E2D", L"\u00E9", L"\u6587" + smile));
  const std::string first = "[" + zhong + "]\n" + e + "=" + wen + smile_bytes + "\n";
  EXPECT_EQ(first, Get());
  ASSERT_TRUE(profile_write_string(file(), L"tray", L"name", L"\u5854\u6069"));
  EXPECT_EQ(L"\u5854\u6069", profile_read_string(file(), L"TRAY", L"Name", L"", 64));
  // The second write must carry the first section's bytes over unchanged.
  EXPECT_EQ(first + "[tray]\nname=" + ta_en + "\n", Get());
}

TEST_F(ProfileTest, CreatesTheFileButNeverItsFolder) {
  const std::string folder = dir_ + "/config";
  const std::wstring inside = ansi_to_wide(folder + "/config.ini");
  // The folder is still absent, so the write has to fail and must not create it as a side effect.
  // The same call succeeds once the folder exists.
  EXPECT_FALSE(profile_write_string(inside, L"Install", L"flag", L"1"));
  EXPECT_FALSE(fs::exists(folder));
  fs::create_directory(folder);
  EXPECT_TRUE(profile_write_string(inside, L"Install", L"flag", L"1"));
  EXPECT_EQ(1, profile_read_int(inside, L"Install", L"flag", 0));
}

// Such names would read back as something else: "k=v" as key k, "[b]" as a header, and a line
// break would start a line of its own. Names are refused outright, whereas a value with a line
// break is cut. The final check shows that no refused call touched the file.
TEST_F(ProfileTest, RefusesNamesThatWouldChangeTheFileLayout) {
  const std::string before = "[a]\nx=1\n";
  Put(before);
  EXPECT_FALSE(profile_write_string(file(), L"a", L"k=v", L"1"));
  EXPECT_FALSE(profile_write_string(file(), L"a", L"[b]", L"1"));
  EXPECT_FALSE(profile_write_string(file(), L"a", L"k\nj", L"1"));
  EXPECT_FALSE(profile_write_string(file(), L"a\n[b", L"k", L"1"));
  EXPECT_FALSE(profile_write_string(file(), L"a", L"k\rj", L"1"));
  EXPECT_FALSE(profile_write_string(file(), L"a", L";k", L"1"));  // would be a comment
  EXPECT_FALSE(profile_write_string(file(), L"a", L" ;k", L"1"));
  EXPECT_EQ(before, Get());
}

TEST_F(ProfileTest, FailsOnAFileItCannotRead) {
  EXPECT_FALSE(profile_write_string(ansi_to_wide(dir_), L"a", L"k", L"1"));
  EXPECT_FALSE(profile_delete_section(ansi_to_wide(dir_), L"a"));
}

TEST_F(ProfileTest, ReplacementKeepsPermissions) {
  VELA_SKIP_ON_WINDOWS("POSIX permission bits");
  Put("[a]\nx=1\n");
  // Mode 0640 differs from the 0644 a new file gets under the usual umask, so a replacement that
  // did not copy the old mode would be noticed.
  fs::permissions(path_, fs::owner_read | fs::owner_write | fs::group_read);
  ASSERT_TRUE(profile_write_string(file(), L"a", L"x", L"2"));
  EXPECT_EQ("[a]\nx=2\n", Get());
  EXPECT_EQ(fs::owner_read | fs::owner_write | fs::group_read, fs::status(path_).permissions());
}

// A link at the file's name is no way to another file: the write replaces the link with a file
// of its own, which holds nothing of what the link named.
TEST_F(ProfileTest, ALinkAtTheNameIsReplacedNotWrittenThrough) {
  VELA_SKIP_ON_WINDOWS("symbolic links");
  Put("[a]\nx=1\nsecret=of someone else\n");
  const std::string link = dir_ + "/link.ini";
  fs::create_symlink("config.ini", link);
  ASSERT_TRUE(profile_write_string(ansi_to_wide(link), L"a", L"x", L"2"));
  EXPECT_FALSE(fs::is_symlink(link));
  // Only the written key is present: the link's target was not read as the old content either, or
  // its secret line would have been copied here.
  EXPECT_EQ("[a]\nx=2\n", Get(link));
  EXPECT_EQ("[a]\nx=1\nsecret=of someone else\n", Get());
  // A section deletion has nothing of its own to change there.
  fs::remove(link);
  // The write above turned the link into a plain file, so a new link is needed for the deletion.
  fs::create_symlink("config.ini", link);
  // Succeeds although the target does hold an [a] section; that section must stay.
  ASSERT_TRUE(profile_delete_section(ansi_to_wide(link), L"a"));
  EXPECT_EQ("[a]\nx=1\nsecret=of someone else\n", Get());
}

#ifndef _WIN32
// The login token's file is its owner's alone from the write that puts the token in, and stays
// so through every later write; other files keep the mode they have. (Windows: the folder's
// rights.)
TEST_F(ProfileTest, ASecretMakesTheFileOwnerOnly) {
  const struct {
    const char* what;
    const char* before;  // null: no file yet
    unsigned before_mode;
    const wchar_t* key;
    ProfileAccess access;
    unsigned after_mode;
  } cases[] = {
      {"a token in a new file", nullptr, 0, L"kd_token", ProfileAccess::kOwnerOnly, 0600},
      {"a token in a shared file", "[channel]\nfrom=x\n", 0644, L"kd_token",
       ProfileAccess::kOwnerOnly, 0600},
      {"the same token again in a shared file", "[channel]\nkd_token=T\n", 0664, L"kd_token",
       ProfileAccess::kOwnerOnly, 0600},
      {"a tray name after the token", "[channel]\nkd_token=T\n", 0600, L"name",
       ProfileAccess::kAsItIs, 0600},
      {"a tray name in a shared file", "[channel]\nfrom=x\n", 0644, L"name",
       ProfileAccess::kAsItIs, 0644},
      {"a tray name in a new file", nullptr, 0, L"name", ProfileAccess::kAsItIs, 0644},
  };
  // The umask decides the mode of a new file. Fixing it at 022 makes 0666 come out as the 0644
  // expected in the last row, whatever the umask of the test run.
  const mode_t old_mask = umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the mode left by the previous row would carry over into a row that expects a
    // new file.
    fs::remove(path_);
    if (c.before != nullptr) {
      Put(c.before);
      fs::permissions(path_, static_cast<fs::perms>(c.before_mode));
    }
    // The value is T in each row. In the third it equals what the file already holds, so the text
    // does not change, and yet the mode must still go from 0664 to 0600.
    ASSERT_TRUE(profile_write_string(file(), L"channel", c.key, L"T", c.access));
    EXPECT_EQ(static_cast<fs::perms>(c.after_mode), fs::status(path_).permissions());
  }
  umask(old_mask);
}
#endif  // !_WIN32

TEST_F(ProfileTest, UnchangedValueLeavesTheFileAlone) {
  Put("[a]\nx=1\n");
  // A time far in the past, so that even a rewrite with identical bytes would show as a newer
  // time.
  const std::time_t old_time = 1000000000;
  fs::last_write_time(path_, old_time);
  ASSERT_TRUE(profile_write_string(file(), L"A", L"x", L"1"));
  EXPECT_EQ(old_time, fs::last_write_time(path_));
}

struct DeleteCase {
  const char* name;
  const char* before;
  const wchar_t* section;
  const char* after;
};

// Keys, blank lines and the header go, but comment lines inside the section stay, since they may
// describe what follows. All sections of the name are removed, not just the first one that reads
// and writes use; otherwise a duplicate would come into view after the deletion.
TEST_F(ProfileTest, DeletesTheSectionWithAllItsLines) {
  const DeleteCase cases[] = {
      {"middle", "; top\n[a]\nx=1\n[hot_update]\nf=1\n; c\n\n[b]\ny=2\n", L"HOT_UPDATE",
       "; top\n[a]\nx=1\n; c\n[b]\ny=2\n"},
      {"comments stay where they stood",
       "[a]\nx=1\n; about b\n[b]\n;x=1\n  ; note\ny=2\n[c]\n", L"b",
       "[a]\nx=1\n; about b\n;x=1\n  ; note\n[c]\n"},
      {"lone cr", "[a]\rx=1\r[b]\ry=2\r", L"a", "[b]\ry=2\r"},
      {"last", "[a]\nx=1\n[b]\ny=2", L"b", "[a]\nx=1\n"},
      {"first", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n", L"a", "[b]\r\ny=2\r\n"},
      {"duplicates", "[a]\nx=1\n[b]\n[a]\nx=2\n", L"a", "[b]\n"},
      {"missing", "[a]\nx=1\n", L"b", "[a]\nx=1\n"},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.before);
    EXPECT_TRUE(profile_delete_section(file(), c.section));
    EXPECT_EQ(c.after, Get());
    // The default must come back, which shows that no second section of the name and no kept
    // comment such as ";x=1" answers for the key.
    EXPECT_EQ(L"gone", profile_read_string(file(), c.section, L"x", L"gone", 64));
  }
}

// Having nothing to delete counts as success, even when the folder is missing too. A write in that
// place would fail.
TEST_F(ProfileTest, DeletingFromAMissingFileCreatesNothing) {
  EXPECT_TRUE(profile_delete_section(file(), L"a"));
  EXPECT_TRUE(profile_delete_section(ansi_to_wide(dir_ + "/no/such.ini"), L"a"));
  EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(ProfileTest, InterruptedReplacementLeavesTheOldFileWhole) {
  const std::string old_content = "[a]\nx=1\n";
  Put(old_content);
  {
    // Destroyed at the end of this block without having been committed, which stands for a write
    // that stops halfway. The destructor has to remove the temp file.
    os::AtomicFile replacement(path_);
    ASSERT_TRUE(replacement.Open());
    const std::string part = "[a]\nx=2\n" + std::string(100000, ';');
    ASSERT_TRUE(replacement.Write(part.data(), part.size()));
    // Stopped before the rename: readers see the old file, the new bytes sit in the temp file.
    EXPECT_EQ(old_content, Get());
    EXPECT_EQ(1, profile_read_int(file(), L"a", L"x", 0));
    EXPECT_EQ(part, Get(replacement.temp_path()));
    // The temp file must lie in the same folder, because a rename replaces a file in one step only
    // within one file system.
    EXPECT_EQ(dir_, fs::path(replacement.temp_path()).parent_path().string());
  }
  EXPECT_EQ(old_content, Get());
  EXPECT_EQ(std::vector<std::string>{"config.ini"}, FolderEntries());
}

TEST_F(ProfileTest, WritesLeaveNoTempFilesBehind) {
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(profile_write_string(file(), L"s", L"k" + std::to_wstring(i), L"v"));
  EXPECT_EQ(std::vector<std::string>{"config.ini"}, FolderEntries());
}

// A program that ends at once with 0, and one that runs for half a minute.
struct Program {
  std::string path;
  // Includes the program's own name as its first element, as argv does.
  std::vector<std::string> argv;
};
#ifdef _WIN32
std::string Ping() {
  const char* root = std::getenv("SystemRoot");
  return std::string(root == nullptr ? "C:\\windows" : root) + "\\system32\\ping.exe";
}
Program QuickProgram() { return {Ping(), {"ping", "-n", "1", "127.0.0.1"}}; }
// Ping waits about a second between its requests, so 30 of them last for roughly half a minute.
Program LongProgram() { return {Ping(), {"ping", "-n", "30", "127.0.0.1"}}; }
#else
Program QuickProgram() { return {"/bin/true", {"true"}}; }
Program LongProgram() { return {"/bin/sleep", {"sleep", "30"}}; }
#endif

// The id of a process that has ended (its id may be given out again later, as it may be for a
// crashed writer's).
int EndedProcessId() {
  // Waiting matters for more than the exit code: on POSIX an ended child keeps its id until it is
  // waited for and would still look like an existing process. Gives -1 when the program does not
  // start or does not end with 0.
  const Program quick = QuickProgram();
  const int pid = os::spawn_process_argv(quick.path, quick.argv, std::string(), nullptr);
  return pid > 0 && os::wait_process(pid) == 0 ? pid : -1;
}

// A writer killed between its temp file and the rename leaves ".<name>.<pid>.<n>.<hex>.tmp"
// behind; the next write to the same file removes those whose writer is gone, and nothing else.
TEST_F(ProfileTest, WritesRemoveTempFilesOfWritersThatAreGone) {
  const int ended = EndedProcessId();
  ASSERT_GT(ended, 0);
  const Program long_program = LongProgram();
  // Must outlive the write below, so that its temp file belongs to a writer that is still running.
  const int alive =
      os::spawn_process_argv(long_program.path, long_program.argv, std::string(), nullptr);
  ASSERT_GT(alive, 0);
  const std::string gone = std::to_string(ended);
  const std::string self = std::to_string(os::current_process_id());
  // A file is removed only if its whole name fits the pattern for config.ini and its process is
  // gone. The rows miss one condition at a time: the x before the id is no number, xyz is no hex,
  // and the name without a leading dot or with text after .tmp does not fit.
  const struct {
    std::string name;
    bool kept;
  } entries[] = {
      {".config.ini." + gone + ".0.1a2b.tmp", false},
      {".config.ini." + gone + ".17.ffffffff.tmp", false},
      {".config.ini." + self + ".3.abc.tmp", true},  // a write of this process may be under way
      {".config.ini." + std::to_string(alive) + ".3.abc.tmp", true},
      {".other.ini." + gone + ".0.1a2b.tmp", true},   // another file's
      {".config.ini." + gone + ".tmp", true},         // not the writer's pattern
      {".config.ini." + gone + ".0.xyz.tmp", true},
      {".config.ini.x" + gone + ".0.1.tmp", true},
      {"config.ini." + gone + ".0.1.tmp", true},
      {".config.ini." + gone + ".0.1.tmp.keep", true},
  };
  Put("[a]\nx=1\n");
  for (const auto& entry : entries) Put(dir_ + "/" + entry.name, "left over");
  fs::create_directory(dir_ + "/.config.ini." + gone + ".1.2.tmp");  // a folder stays too

  ASSERT_TRUE(profile_write_string(file(), L"a", L"x", L"2"));
  // Ended only after the write has done its clean-up; any earlier and the file of the living
  // writer would rightly have been removed.
  os::kill_process(static_cast<uint32_t>(alive));
  os::wait_process(alive);
  for (const auto& entry : entries)
    EXPECT_EQ(entry.kept, fs::exists(dir_ + "/" + entry.name)) << entry.name;
  EXPECT_TRUE(fs::is_directory(dir_ + "/.config.ini." + gone + ".1.2.tmp"));
  EXPECT_EQ("[a]\nx=2\n", Get());
}

TEST_F(ProfileTest, SectionDeletionRemovesTempFilesOfWritersThatAreGone) {
  const int ended = EndedProcessId();
  ASSERT_GT(ended, 0);
  const std::string leftover = dir_ + "/.config.ini." + std::to_string(ended) + ".5.beef.tmp";
  Put("[a]\nx=1\n[b]\n");
  Put(leftover, "[a]\n");
  ASSERT_TRUE(profile_delete_section(file(), L"a"));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(std::vector<std::string>{"config.ini"}, FolderEntries());
}

// A write reads the whole file, changes one line and replaces the file. If two of these
// overlapped, the later replacement would drop the other thread's key, so the test needs them to
// take turns.
TEST_F(ProfileTest, ConcurrentWritersLoseNoKey) {
  constexpr int kThreads = 4;
  constexpr int kKeysEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int k = 0; k < kKeysEach; ++k) {
        // The values differ for each thread and key, for instance 203 for key 3 of thread 2. A
        // write that failed or was lost shows below as -1.
        profile_write_string(file(), L"s" + std::to_wstring(t), L"k" + std::to_wstring(k),
                             std::to_wstring(t * 100 + k));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeysEach; ++k) {
      EXPECT_EQ(t * 100 + k,
                profile_read_int(file(), L"s" + std::to_wstring(t), L"k" + std::to_wstring(k), -1));
    }
  }
}

TEST_F(ProfileTest, BinaryJunkNeverBreaksReadsOrWrites) {
  std::string junk;
  // A fixed seed gives the same junk in each run, so a failure can be repeated. The unsigned
  // multiplication wraps by definition, and the top byte is used because the low bits of such a
  // generator repeat quickly.
  uint32_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1103515245u + 12345u;
    junk += static_cast<char>(state >> 24);
  }
  Put(junk);
  // The result is ignored, since junk could by chance hold such a key; the call only has to
  // return.
  profile_read_string(file(), L"s", L"k", L"d", 64);
  ASSERT_TRUE(profile_write_string(file(), L"fresh section", L"k", L"v"));
  EXPECT_EQ(L"v", profile_read_string(file(), L"fresh section", L"k", L"d", 64));
  const std::string after = Get();
  // The new section may only be added after the junk, whose 20000 bytes must all still stand at
  // the front.
  EXPECT_EQ(junk, after.substr(0, junk.size()));
}

}  // namespace
}  // namespace kd_common
