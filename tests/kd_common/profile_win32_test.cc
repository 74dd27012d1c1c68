// The profile layer beside the system's private-profile functions (GetPrivateProfileStringW,
// WritePrivateProfileStringW): for each file, every read gives what the system's gives, and what
// either side writes the other reads back (the client, a Windows program, reads the files the
// launcher writes through the system). Off Windows every case is skipped.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kd_common {
namespace {

// Puts the same bytes on disk, asks the profile layer and Windows for the same names and compares
// the answers, so expected values mostly come from the running system and not from a table. The
// fixture gives a test its own directory, where one settings.ini is rewritten for case after case.
// The write test keeps a fixed order: delete the old file, lay down the starting bytes, write
// through one side, flush the system's cache, then read through both.
constexpr char kNotWindows[] = "the system's profile functions exist only on Windows";

#ifdef _WIN32
// Binary mode keeps LF, CR and CRLF exactly as the case spells them, since text mode on Windows
// would turn each LF into CRLF. The temporary stream closes at the end of the statement, so the
// bytes are written out before the next read.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Get(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The size passed to the system counts the terminating NUL while the returned length doesn't, so
// size 4 yields at most three characters. Building the string from that length keeps the unused
// rest of the buffer out of the comparison.
std::wstring SystemRead(const std::wstring& file, const std::wstring& section,
                        const std::wstring& key, const std::wstring& def, size_t size) {
  std::vector<wchar_t> buffer(size + 1, L'\0');
  const DWORD length = GetPrivateProfileStringW(section.c_str(), key.c_str(), def.c_str(),
                                                buffer.data(), static_cast<DWORD>(size),
                                                file.c_str());
  return std::wstring(buffer.data(), length);
}

struct Read {
  const wchar_t* section;
  const wchar_t* key;
};

// Files as people and programs write them, and the reads the launcher and the client make.
struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<Read> reads;
};

// Built on first use because one entry is encoded at run time by wide_to_ansi. An entry holds no
// expected values: the system supplies them, so a new file or read can be added without working
// out the answer.
const std::vector<ReadCase>& ReadCases() {
  static const std::vector<ReadCase> cases = {
      {"plain", "[Service]\nApiBase0=http://a/\nTestApi1=x\n",
       {{L"Service", L"ApiBase0"}, {L"Service", L"TestApi1"}, {L"Service", L"Missing"},
        {L"Missing", L"ApiBase0"}}},
      {"names ignore case and blanks", "  [ SeRvIcE ]  \r\n  KeY  =  value with  blanks  \r\n",
       {{L"service", L"key"}, {L"SERVICE", L"KEY"}}},
      {"quotes", "[a]\nd=\"two words\"\ns='single'\nm=\"mixed'\nh=\"half\ne=\"\"\n",
       {{L"a", L"d"}, {L"a", L"s"}, {L"a", L"m"}, {L"a", L"h"}, {L"a", L"e"}}},
      {"first key and first section win", "[a]\nk=1\nk=2\n[b]\nk=3\n[a]\nk=4\nonly=5\n",
       {{L"a", L"k"}, {L"b", L"k"}, {L"a", L"only"}}},
      {"comments and lines without =", "[a]\n;k=comment\nnoequals\nk=v\n; x=y\n",
       {{L"a", L"k"}, {L"a", L";k"}, {L"a", L"x"}, {L"a", L"noequals"}}},
      {"empty value and inner =", "[a]\nempty=\nurl=http://h/?a=1&b=2\n",
       {{L"a", L"empty"}, {L"a", L"url"}}},
      {"line ends", "[a]\r\nk=crlf\r\n[b]\rk=cr\r[c]\nk=lf",
       {{L"a", L"k"}, {L"b", L"k"}, {L"c", L"k"}}},
      {"keys before any section", "k=orphan\n[a]\nk=v\n", {{L"", L"k"}, {L"a", L"k"}}},
      {"Chinese in the ANSI code page", wide_to_ansi(L"[tray]\nname=\u5854\u6069\n[\u4e2d]\n\u952e=\u503c\n"),
       {{L"tray", L"name"}, {L"\u4e2d", L"\u952e"}}},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[a]\nk=v\n", {{L"a", L"k"}}},
  };
  return cases;
}

class ProfileWin32 : public ::testing::Test {
 protected:
  std::string path() const { return dir_.Join("settings.ini"); }
  std::wstring file() const { return ansi_to_wide(path()); }
  vela_test::TempDir dir_;
};
#else
// An empty fixture lets the same TEST_F cases build off Windows and report themselves as skipped.
class ProfileWin32 : public ::testing::Test {};
#endif

TEST_F(ProfileWin32, ReadsGiveWhatTheSystemGives) {
#ifndef _WIN32
  GTEST_SKIP() << kNotWindows;
#else
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.what);
    Put(path(), c.bytes);
    for (const Read& read : c.reads) {
      SCOPED_TRACE(wide_to_utf8(std::wstring(read.section) + L"/" + read.key));
      // Size 4 has room for three characters and forces truncation, while 256 holds every value
      // here whole. The blanks at the end of the default show whether both sides treat them alike.
      for (const size_t size : {size_t{4}, size_t{256}})
        EXPECT_EQ(profile_read_string(file(), read.section, read.key, L"def  ", size),
                  SystemRead(file(), read.section, read.key, L"def  ", size))
            << size;
    }
  }
#endif
}

TEST_F(ProfileWin32, NumbersReadAsTheSystemReadsThem) {
#ifndef _WIN32
  GTEST_SKIP() << kNotWindows;
#else
  Put(path(), "[a]\nn=42\nhex=0x1F\nneg=-7\nlead=  12abc\nempty=\nword=abc\nbig=99999999999\n"
              "quoted=\"3\"\n");
  for (const wchar_t* key :
       {L"n", L"hex", L"neg", L"lead", L"empty", L"word", L"big", L"quoted", L"missing"}) {
    // The system returns an unsigned number, so -7 arrives as 4294967289 and the cast brings it
    // back to -7 for the comparison. The missing key falls to the default 5.
    EXPECT_EQ(profile_read_int(file(), L"a", key, 5),
              static_cast<int>(GetPrivateProfileIntW(L"a", key, 5, file().c_str())))
        << wide_to_utf8(key);
  }
#endif
}

// What one side writes, the other reads: every value of the file as before, and the new one.
TEST_F(ProfileWin32, WritesReadBackThroughTheOtherSide) {
#ifndef _WIN32
  GTEST_SKIP() << kNotWindows;
#else
  // The changed-key case spells its names in capitals over lower-case ones in the file, so a
  // writer that compared case exactly would miss the entry it has to replace.
  const struct {
    const char* what;
    std::string bytes;  // the file before, "" for none
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  } kWrites[] = {
      {"a new file", "", L"channel", L"kd_token", L"ABC"},
      {"a new key", "[channel]\r\nfrom=360\r\n", L"channel", L"kd_token", L"DEF"},
      {"a changed key", "[channel]\nkd_token=old\nfrom=360\n", L"CHANNEL", L"KD_TOKEN", L"new"},
      {"a new section", "[tray]\nname=x\n", L"channel", L"kd_token", L"GHI"},
      {"Chinese", "[tray]\nname=x\n", L"tray", L"name", L"\u5854\u6069"},
  };
  using Writer = bool (*)(const std::wstring&, const std::wstring&, const std::wstring&,
                          const std::wstring&);
  const Writer system_write = [](const std::wstring& file, const std::wstring& section,
                                 const std::wstring& key, const std::wstring& value) {
    return WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(),
                                      file.c_str()) != FALSE;
  };
  const Writer our_write = [](const std::wstring& file, const std::wstring& section,
                              const std::wstring& key, const std::wstring& value) {
    return profile_write_string(file, section, key, value);
  };
  const struct {
    const char* name;
    Writer write;
  } kWriters[] = {{"ours", our_write}, {"the system's", system_write}};
  for (const auto& c : kWrites) {
    for (const auto& writer : kWriters) {
      SCOPED_TRACE(std::string(c.what) + ", written by " + writer.name);
      // Each writer must start from the same state; otherwise the second would find the value the
      // first left. For the new-file case no file may remain, as Put isn't called.
      DeleteFileW(file().c_str());
      if (!c.bytes.empty()) Put(path(), c.bytes);
      ASSERT_TRUE(writer.write(file(), c.section, c.key, c.value));
      // The system keeps files it wrote in a cache: it is flushed before anyone reads.
      WritePrivateProfileStringW(nullptr, nullptr, nullptr, file().c_str());
      // The same three names are read after every write, so neighbours such as from=360 are
      // checked too, and a name the file lacks must give "-" on both sides.
      for (const auto* reads : {L"channel/kd_token", L"channel/from", L"tray/name"}) {
        const std::wstring read = reads;
        const std::wstring section = read.substr(0, read.find(L'/'));
        const std::wstring key = read.substr(read.find(L'/') + 1);
        EXPECT_EQ(profile_read_string(file(), section, key, L"-", 256),
                  SystemRead(file(), section, key, L"-", 256))
            << wide_to_utf8(read) << " in\n" << Get(path());
      }
      // Agreement alone would also hold if both sides missed the new value, so it is compared with
      // what was written.
      EXPECT_EQ(profile_read_string(file(), c.section, c.key, L"-", 256), c.value);
    }
  }
#endif
}

}  // namespace
}  // namespace kd_common
