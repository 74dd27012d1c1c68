// Charsets on Windows: names read through the system's code pages, UTF-16 wide text (pairs past
// U+FFFF), the ANSI code page as the locale's charset and replacement without the system's
// best-fit guesses. Off Windows every case is skipped.
#include <gtest/gtest.h>

#include <string>

#include "kd_common/os/charset.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace os = kd_common::os;

TEST(CodePageWin32, TheLocalesCharsetIsTheAnsiCodePage) {
#ifndef _WIN32
  GTEST_SKIP() << "the ANSI code page exists only on Windows";
#else
  const UINT code_page = GetACP();
  EXPECT_EQ(os::locale_charset(),
            code_page == CP_UTF8 ? "UTF-8" : "CP" + std::to_string(code_page));
  EXPECT_TRUE(os::is_ascii_compatible(os::locale_charset()));
#endif
}

TEST(CodePageWin32, CharsetNamesReadThroughTheirCodePages) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows code pages are tested on Windows";
#else
  const struct {
    const char* charset;
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {"GBK", "\xd6\xd0\xce\xc4", L"\u4e2d\u6587"},
      {"GB2312", "\xd6\xd0\xce\xc4", L"\u4e2d\u6587"},
      {"CP936", "\xd6\xd0\xce\xc4", L"\u4e2d\u6587"},
      {"cp936", "\xd6\xd0\xce\xc4", L"\u4e2d\u6587"},
      {"BIG5", "\xa4\xa4", L"\u4e2d"},
      {"SHIFT_JIS", "\x82\xa0", L"\u3042"},
      {"CP1252", "\x80", L"\u20ac"},
      {"WINDOWS-1251", "\xc0", L"\u0410"},
      {"ISO-8859-1", "\xe9", L"\u00e9"},
      {"UTF-8", "\xe4\xb8\xad", L"\u4e2d"},
  };
  for (const auto& c : cases) {
    std::wstring wide;
    ASSERT_TRUE(os::charset_to_wide(c.charset, c.bytes.data(), c.bytes.size(),
                                    os::InvalidBytes::kFail, &wide))
        << c.charset;
    EXPECT_EQ(wide, c.wide) << c.charset;
    std::string bytes;
    ASSERT_TRUE(os::wide_to_charset(c.charset, c.wide.data(), c.wide.size(), L'?', &bytes))
        << c.charset;
    EXPECT_EQ(bytes, c.bytes) << c.charset;
  }
  std::wstring wide = L"stale";
  EXPECT_FALSE(os::charset_to_wide("CP99999", "a\x80", 2, os::InvalidBytes::kReplace, &wide));
  EXPECT_EQ(wide, L"");
#endif
}

// Wide text is UTF-16 here: a character past U+FFFF is a pair, and the low half of a pair is
// never taken for an escaped byte.
TEST(CodePageWin32, CharactersPastTheBasicPlaneArePairs) {
#ifndef _WIN32
  GTEST_SKIP() << "wchar_t is UTF-16 only on Windows";
#else
  const std::string smile = "\xf0\x9f\x98\x80";
  std::wstring wide;
  ASSERT_TRUE(
      os::charset_to_wide("UTF-8", smile.data(), smile.size(), os::InvalidBytes::kFail, &wide));
  EXPECT_EQ(wide, std::wstring(L"\xD83D\xDE00"));
  const wchar_t pair_ending_in_escape_range[] = {0xD800, 0xDC80};  // U+10080
  std::string bytes;
  ASSERT_TRUE(os::wide_to_charset("UTF-8", pair_ending_in_escape_range, 2, L'?', &bytes,
                                  os::EscapedBytes::kRestore));
  EXPECT_EQ(bytes, "\xf0\x90\x82\x80");
  const wchar_t lone_halves[] = {L'a', 0xD83D, L'b', 0xDE00};
  ASSERT_TRUE(os::wide_to_charset("UTF-8", lone_halves, 4, L'?', &bytes));
  EXPECT_EQ(bytes, "a?b?");
#endif
}

TEST(CodePageWin32, BadBytesOfADoubleByteCodePageAreEscapedOneByOne) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows code pages are tested on Windows";
#else
  const struct {
    const char* charset;
    std::string bytes;
    std::wstring escaped;
  } cases[] = {
      {"GBK", "\xd6\xd0\xff\xd6", L"\u4e2d\xDCFF\xDCD6"},  // a lead byte cut by the end
      {"UTF-8",
       "a\xe4\xb8"
       "b",
       L"a\xDCE4\xDCB8"
       L"b"},                                  // a sequence cut by a letter
      {"UTF-8", "\xc0\xaf", L"\xDCC0\xDCAF"},  // an overlong "/"
  };
  for (const auto& c : cases) {
    std::wstring wide;
    ASSERT_TRUE(os::charset_to_wide(c.charset, c.bytes.data(), c.bytes.size(),
                                    os::InvalidBytes::kEscape, &wide));
    EXPECT_EQ(wide, c.escaped) << c.charset;
    std::string back;
    ASSERT_TRUE(os::wide_to_charset(c.charset, wide.data(), wide.size(), L'?', &back,
                                    os::EscapedBytes::kRestore));
    EXPECT_EQ(back, c.bytes) << c.charset;
  }
#endif
}

// The system would write "a" for U+0101 and "e" for U+00E9 where the code page lacks them.
TEST(CodePageWin32, WhatTheCodePageLacksIsReplacedNotApproximated) {
#ifndef _WIN32
  GTEST_SKIP() << "the system's best-fit mappings exist only on Windows";
#else
  const struct {
    const char* charset;
    std::wstring wide;
    wchar_t replacement;
    std::string bytes;
  } cases[] = {
      {"CP1252", L"\u0101b", L'?', "?b"},
      {"ASCII", L"caf\u00e9", L'?', "caf?"},
      {"GBK", L"\u0e01\u20ac", L'?', "?\x80"},
      {"CP1252", L"\u4e2d", L'\u00e9', "\xe9"},  // the replacement in the code page
      {"ASCII", L"\u4e2d", L'\u00e9', "?"},      // ... or "?" where it lacks that too
  };
  for (const auto& c : cases) {
    std::string bytes;
    ASSERT_TRUE(
        os::wide_to_charset(c.charset, c.wide.data(), c.wide.size(), c.replacement, &bytes));
    EXPECT_EQ(bytes, c.bytes) << c.charset;
  }
#endif
}

}  // namespace
