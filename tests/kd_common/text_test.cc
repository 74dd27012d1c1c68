/*
 * Exercises the text conversions, formatting, hexadecimal, RC4 and Base64 functions of kd_common
 * and the charset layer beneath them, mostly by running tables of inputs against fixed expected
 * bytes. The conversion tests share one piece of process-wide state, the LC_CTYPE locale:
 * wide_to_ansi and ansi_to_wide follow it, so a test that switches it must put the C locale back
 * before the next one runs. Later sections build on earlier ones: the hex helpers print and check
 * RC4 keystreams, and the cipher tests combine RC4 with hex. Round trips are backed by literal
 * expectations, since two matching errors would cancel out.
 */
#include "kd_common/text.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#ifndef _WIN32
#include <iconv.h>
#endif

#include <cctype>
#include <clocale>
#include <cstring>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kd_common/os/charset.h"
#include "support/base64.h"
#include "support/platform.h"

namespace kd_common {
namespace {

using Bytes = std::vector<unsigned char>;

std::string HexOf(const Bytes& bytes) {
  // The expected strings of the RC4 and decoding tables are in lower case, so these digits must be
  // too, although hex_encode itself writes upper case.
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

Bytes HexDecodeAll(const std::string& hex) {
  // A decoded byte uses up at least one input character, so the input length is always room
  // enough. The extra byte keeps data() non-null for empty input, which hex_decode would otherwise
  // meet as a null output.
  Bytes out(hex.size() + 1);
  // hex_decode runs first, on the full-size buffer; the vector is then cut to the count it
  // returned.
  out.resize(hex_decode(out.data(), out.size(), hex.data(), hex.size()));
  return out;
}

// Switches LC_CTYPE for one test and restores the C locale the test binary runs in.
class ScopedCtype {
 public:
  // setlocale returns null and changes nothing when the machine lacks the locale, so callers must
  // look at ok() and skip their checks.
  explicit ScopedCtype(const char* name) : ok_(std::setlocale(LC_CTYPE, name) != nullptr) {}
  // Goes back to "C", not to whatever was set before, so these objects must not be nested: the
  // inner one would end the outer one's locale early.
  ~ScopedCtype() { std::setlocale(LC_CTYPE, "C"); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// ---- Conversions -------------------------------------------------------------------------

// ASCII text skips iconv for the charsets said to be ASCII-based: iconv itself must agree, byte
// by byte, for each of them, and must disagree for some charset left out.
#ifndef _WIN32
std::wstring ByIconv(const char* charset, const std::string& bytes) {
  iconv_t cd = iconv_open("WCHAR_T", charset);
  // Both failure paths return a text that cannot equal the 128 ASCII characters, so the caller's
  // comparison counts them as disagreement.
  if (cd == reinterpret_cast<iconv_t>(-1)) return L"(unknown charset)";
  // Four wide characters for each input byte plus eight leaves ample room, so a result of -1
  // points at the conversion and not at a full buffer.
  std::wstring out(bytes.size() * 4 + 8, L'\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* to = reinterpret_cast<char*>(&out[0]);
  size_t to_left = out.size() * sizeof(wchar_t);
  const size_t r = iconv(cd, &in, &in_left, &to, &to_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return L"(iconv failed)";
  // iconv counts to_left down in bytes, so dividing by the size of wchar_t gives the unused
  // characters at the end, which are cut off here.
  out.resize(out.size() - to_left / sizeof(wchar_t));
  return out;
}

TEST(TextConversion, AsciiShortcutOnlyWhereIconvAgrees) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  // Every value is below 0x80, so widening each char directly gives the same code point and no
  // sign extension can occur. The zero character is part of the text.
  const std::wstring widened(ascii.begin(), ascii.end());
  const char* kCharsets[] = {"UTF-8", "utf8", "ANSI_X3.4-1968", "ASCII", "US-ASCII", "GB18030",
                             "GBK", "GB2312", "EUC-CN", "BIG5", "EUC-KR", "EUC-JP", "CP936",
                             "CP1252", "ISO-8859-1", "ISO-8859-15", "SHIFT_JIS", "UTF-16",
                             "UTF-7", "ISO-2022-JP", "IBM037"};
  // Counts the charsets that is_ascii_compatible refuses and that really do differ. Without it, a
  // list of names that are all ASCII-based would prove nothing about the refusals.
  int left_out_and_different = 0;
  for (const char* charset : kCharsets) {
    SCOPED_TRACE(charset);
    // For UTF-16, iconv reads the 128 bytes as 64 two-byte units, so the result cannot match the
    // 128 widened characters.
    const bool agrees = ByIconv(charset, ascii) == widened;
    if (os::is_ascii_compatible(charset)) {
      EXPECT_TRUE(agrees);
      std::wstring wide;
      ASSERT_TRUE(os::charset_to_wide(charset, ascii.data(), ascii.size(),
                                      os::InvalidBytes::kFail, &wide));
      EXPECT_EQ(wide, widened);
      std::string narrow;
      ASSERT_TRUE(os::wide_to_charset(charset, widened.data(), widened.size(), L'?', &narrow));
      EXPECT_EQ(narrow, ascii);
    } else if (!agrees) {
      // A charset that is refused although iconv agrees is neither counted nor failed: leaving it
      // out costs only the shortcut, while wrongly including one would corrupt text.
      ++left_out_and_different;
    }
  }
  EXPECT_GE(left_out_and_different, 3);  // SHIFT_JIS's yen sign, UTF-16, EBCDIC at least
}
#else
TEST(TextConversion, AsciiShortcutOnlyWhereIconvAgrees) {
  VELA_SKIP_ON_WINDOWS("iconv, the Linux charset layer, is the reference");
}
#endif  // _WIN32

TEST(TextConversion, CLocaleCountsAsUtf8) {
  VELA_SKIP_ON_WINDOWS("the C locale as UTF-8, with bytes that are no text escaped to U+DC80..U+DCFF");
  EXPECT_EQ(os::locale_charset(), "UTF-8");
  EXPECT_EQ(wide_to_ansi(L"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(ansi_to_wide("\xc3\xa9\xe2\x82\xac"), L"\u00e9\u20ac");
}

TEST(TextConversion, Utf8LocaleIsUtf8) {
  ScopedCtype ctype("C.UTF-8");
  if (!ctype.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_EQ(os::locale_charset(), "UTF-8");
  EXPECT_EQ(wide_to_ansi(L"\u4e2d"), "\xe4\xb8\xad");
}

struct Utf8Case {
  const wchar_t* wide;
  const char* utf8;
};

TEST(TextConversion, Utf8RoundTrips) {
  // The last two rows lie beyond U+FFFF. Where wchar_t has 16 bits the literals hold surrogate
  // pairs, and each pair must become a single four-byte sequence, not two three-byte ones.
  const Utf8Case cases[] = {
      {L"", ""},
      {L"abc", "abc"},
      {L"\u00e9", "\xc3\xa9"},
      {L"\u20ac\u4e2d\u6587", "\xe2\x82\xac\xe4\xb8\xad\xe6\x96\x87"},
      {L"\U0001F600", "\xf0\x9f\x98\x80"},
      {L"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(wide_to_utf8(c.wide), c.utf8) << c.utf8;
    EXPECT_EQ(utf8_to_wide(c.utf8), c.wide) << c.utf8;
  }
}

TEST(TextConversion, EmbeddedZeroSurvives) {
  // The explicit length is needed: built from the bare literal, the string would end at the zero
  // and hold only "a".
  const std::wstring wide(L"a\0b", 3);
  EXPECT_EQ(wide_to_utf8(wide), std::string("a\0b", 3));
  EXPECT_EQ(utf8_to_wide(std::string("a\0b", 3)), wide);
  EXPECT_EQ(ansi_to_wide("a\0b", 3), wide);
}

TEST(TextConversion, InvalidUtf8GivesEmpty) {
  // One bad sequence voids the whole result, valid parts included: "ab\xc3" gives nothing, not
  // "ab". The literal "ab\x80" "cd" is split because a hex escape takes in all hex digits that
  // follow, and c and d are hex digits.
  const char* const cases[] = {
      "\xff",              // never a UTF-8 byte
      "ab\xc3",            // cut inside a sequence
      "ab\x80" "cd",       // stray continuation byte
      "\xc0\xaf",          // overlong "/"
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf8\x88\x80\x80\x80",
  };
  for (const char* text : cases) {
    EXPECT_EQ(utf8_to_wide(text), L"") << HexOf(Bytes(text, text + std::strlen(text)));
  }
}

TEST(TextConversion, AnsiToWideEdges) {
  VELA_SKIP_ON_WINDOWS("the C locale as UTF-8, with bytes that are no text escaped to U+DC80..U+DCFF");
  // Null counts as empty text, even when a length of 5 comes with it.
  EXPECT_EQ(ansi_to_wide(static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(ansi_to_wide(static_cast<const char*>(nullptr), 5), L"");
  EXPECT_EQ(ansi_to_wide("abc", 0), L"");
  EXPECT_EQ(ansi_to_wide("abcdef", 3), L"abc");
  EXPECT_EQ(ansi_to_wide(std::string("xyz")), L"xyz");
  // Each byte that is no text becomes U+DC80..U+DCFF on its own instead of failing the text.
  EXPECT_EQ(ansi_to_wide("a\xff" "b"), L"a\xDCFF" L"b");
  // The escape is 0xDC00 plus the byte, so 0xC3 becomes U+DCC3. A cut sequence yields one escape
  // for each of its bytes, not one for the whole.
  EXPECT_EQ(ansi_to_wide("a\xc3"), L"a\xDCC3");
  EXPECT_EQ(ansi_to_wide("a\xe4\xb8"), L"a\xDCE4\xDCB8");  // a sequence cut at the end
  EXPECT_EQ(ansi_to_wide("\xed\xa0\x80z"), L"\xDCED\xDCA0\xDC80" L"z");
  EXPECT_EQ(ansi_to_wide("\xf4\x90\x80\x80"), L"\xDCF4\xDC90\xDC80\xDC80");  // past U+10FFFF
}

// Paths from the system are bytes: whatever a name holds comes back unchanged from wide text,
// in every locale that counts as UTF-8.
TEST(TextConversion, AnsiRoundTripKeepsEveryByte) {
  // The encoded surrogates matter most here: ed b2 80 spells U+DC80, the very value that stands
  // for the bad byte 0x80. If the decoder took it as a character, the way back would write the one
  // byte 0x80 in place of three.
  const char* const names[] = {
      "/opt/caf\xe9/velalauncher.exe",  // Latin-1
      "/opt/caf\xc3\xa9/x",             // valid UTF-8
      "\xff\xfe\x80",
      "ab\xc3",                          // cut inside a sequence
      "\xc0\xaf",                        // overlong "/"
      "\xed\xa0\x80\xed\xb2\x80",          // encoded surrogates
      "\xf4\x90\x80\x80",                // past U+10FFFF
      "\xf8\x88\x80\x80\x80",            // five-byte form
      "a\\b/c",
  };
  // The fixed seed makes the same 2000 strings in each run, so a failure can be repeated.
  std::mt19937 random(17);
  std::vector<std::string> cases(std::begin(names), std::end(names));
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 12, '\0');
    // A third of the bytes get their high bit forced on and half of the rest have it by chance, so
    // about two in three are 0x80 or above. That makes stray and cut sequences common among the
    // strings of 0 to 11 bytes.
    for (char& c : bytes) c = static_cast<char>(random() % 3 == 0 ? 0x80 | random() : random());
    cases.push_back(bytes);
  }
  for (const char* locale : {"C", "C.UTF-8"}) {
    // Built anew in each pass, so the C locale is back before the next locale is tried.
    ScopedCtype ctype(locale);
    if (!ctype.ok()) continue;
    for (const std::string& bytes : cases) {
      const std::wstring wide = ansi_to_wide(bytes);
      // ASSERT ends the test at the first mismatch, which keeps one fault from printing thousands
      // of lines; the hex dump shows bytes that would not print.
      ASSERT_EQ(wide_to_ansi(wide), bytes)
          << locale << " " << HexOf(Bytes(bytes.begin(), bytes.end()));
      // Toward UTF-8 the bytes that are no text still show as U+FFFD.
      ASSERT_EQ(utf8_to_wide(wide_to_utf8(wide)).size(), wide.size());
    }
  }
}

TEST(TextConversion, WideToAnsiEdges) {
  VELA_SKIP_ON_WINDOWS("a 32-bit wchar_t that holds values past U+10FFFF");
  EXPECT_EQ(wide_to_ansi(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(wide_to_ansi(L"abcdef", 2), "ab");
  EXPECT_EQ(wide_to_ansi(std::wstring()), "");
  // A lone surrogate or a value past U+10FFFF is no character: the default character.
  const wchar_t broken[] = {L'a', static_cast<wchar_t>(0xD800), L'b',
                            static_cast<wchar_t>(0x110000), 0};
  // The code page gets '?' as its default character, while UTF-8 output has U+FFFD for the same
  // two values, as the next check shows.
  EXPECT_EQ(wide_to_ansi(broken), "a?b?");
  EXPECT_EQ(wide_to_utf8(broken), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

TEST(TextConversion, EscapedBytesGoBackOnlyToTheCodePage) {
  VELA_SKIP_ON_WINDOWS("the C locale as UTF-8, with bytes that are no text escaped to U+DC80..U+DCFF");
  const wchar_t escaped[] = {L'a', static_cast<wchar_t>(0xDCE9), static_cast<wchar_t>(0xDC80),
                             static_cast<wchar_t>(0xDC7F), 0};
  EXPECT_EQ(wide_to_ansi(escaped), "a\xe9\x80?");  // U+DC7F stands for no byte
  // wide_to_utf8 does not turn escapes back into bytes, since that would put invalid sequences
  // into its output. All three values become U+FFFD, ef bf bd.
  EXPECT_EQ(wide_to_utf8(escaped), "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  // Two steps explain the mix: the code page text is "a\xe9\x80?", then its two bad bytes each
  // become U+FFFD, while the '?' written for U+DC7F is by now plain ASCII and stays.
  EXPECT_EQ(wide_to_utf8_via_ansi(escaped), "a\xef\xbf\xbd\xef\xbf\xbd?");
}

TEST(TextConversion, AnsiToUtf8GoesThroughWide) {
  VELA_SKIP_ON_WINDOWS("the C locale as UTF-8, with bytes that are no text escaped to U+DC80..U+DCFF");
  EXPECT_EQ(ansi_to_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
  // The byte 0xff becomes U+DCFF on the way to wide text, and that value has no UTF-8 form, so
  // U+FFFD comes out.
  EXPECT_EQ(ansi_to_utf8("caf\xff"), "caf\xef\xbf\xbd");
  EXPECT_EQ(ansi_to_utf8(""), "");
}

TEST(TextConversion, ViaAnsiKeepsWhatTheCodePageHas) {
  VELA_SKIP_ON_WINDOWS("the C locale as UTF-8, with bytes that are no text escaped to U+DC80..U+DCFF");
  // In the C locale the code page is UTF-8, so nothing is lost.
  const std::wstring text = L"a\u00e9\u20ac\u4e2d";
  EXPECT_EQ(wide_to_utf8_via_ansi(text), wide_to_utf8(text));
}

TEST(TextConversion, ViaAnsiLosesWhatTheCodePageLacks) {
  // Any Latin-1 locale of the machine shows it end to end; the charset layer below shows the
  // same replacement where none is installed.
  const char* const latin1_locales[] = {"en_US.ISO-8859-1", "en_US.iso88591", "de_DE.ISO-8859-1",
                                        "de_DE", "fr_FR", "en_US"};
  for (const char* name : latin1_locales) {
    ScopedCtype ctype(name);
    // A successful setlocale is not enough: a short name such as "de_DE" may carry another charset
    // on some machines, and then the expected bytes below would be wrong.
    if (!ctype.ok() || os::locale_charset() != "ISO-8859-1") continue;
    // Latin-1 has U+00E9 as the byte e9 but lacks the euro sign, which turns into '?'. The way on
    // to UTF-8 cannot bring it back, so only the direct wide_to_utf8 keeps it.
    EXPECT_EQ(wide_to_ansi(L"a\u00e9\u20ac"), "a\xe9?");
    EXPECT_EQ(wide_to_utf8_via_ansi(L"a\u00e9\u20ac"), "a\xc3\xa9?");
    EXPECT_EQ(wide_to_utf8(L"a\u00e9\u20ac"), "a\xc3\xa9\xe2\x82\xac");
    // One matching locale is enough; the skip below is reached only when none was found.
    return;
  }
  GTEST_SKIP() << "no ISO-8859-1 locale installed; see CharsetLayer tests";
}

// ---- Charset layer with explicit charsets ---------------------------------------------------

struct EncodeCase {
  const char* charset;
  const wchar_t* wide;
  const char* encoded;
  const wchar_t* decoded_back;  // what survives a round trip
};

// Whether the system converts a charset at all. Windows has the stateful Japanese code pages
// (50220-50222); Wine, which runs the Windows build's tests, lacks them. Linux's iconv always
// has them, so there a missing one fails the case.
bool SystemConverts(const char* charset) {
#ifdef _WIN32
  std::string out;
  // One plain letter serves as a probe: the result tells whether the conversion is available, and
  // the converted text is dropped.
  return os::wide_to_charset(charset, L"a", 1, L'?', &out);
#else
  static_cast<void>(charset);
  return true;
#endif
}

TEST(CharsetLayer, ReplacesWhatTheCharsetLacks) {
  // Each row needs at least one character its charset lacks, because the last check in the loop
  // demands that the round trip lose something.
  const EncodeCase cases[] = {
      {"ISO-8859-1", L"a\u00e9\u20ac" L"b", "a\xe9?b", L"a\u00e9?b"},
      {"CP1252", L"\u20ac\u4e2d", "\x80?", L"\u20ac?"},
      {"ASCII", L"caf\u00e9", "caf?", L"caf?"},
      // Stateful: the replacement is written in the shift state it falls into.
      {"ISO-2022-JP", L"a\u65e5" L"b\u20ac\u65e5", "a\x1b$BF|\x1b(Bb?\x1b$BF|\x1b(B",
       L"a\u65e5" L"b?\u65e5"},
  };
  for (const EncodeCase& c : cases) {
    // Passes over the row without failing it, so the other charsets are still tested.
    if (!SystemConverts(c.charset)) continue;
    const std::wstring wide(c.wide);
    std::string encoded;
    ASSERT_TRUE(os::wide_to_charset(c.charset, wide.data(), wide.size(), L'?', &encoded))
        << c.charset;
    EXPECT_EQ(encoded, c.encoded) << c.charset;
    std::wstring back;
    // kFail makes this a check of the encoder too: replacements and shift sequences must form
    // valid text in the charset, or decoding gives false. In the ISO-2022-JP row ESC $ B opens the
    // two-byte set and ESC ( B returns to ASCII, so the '?' after "b" needs no extra switch.
    ASSERT_TRUE(os::charset_to_wide(c.charset, encoded.data(), encoded.size(),
                                    os::InvalidBytes::kFail, &back));
    EXPECT_EQ(back, c.decoded_back) << c.charset;
    // The via-ANSI road loses exactly these characters while wide_to_utf8 keeps them.
    EXPECT_EQ(wide_to_utf8(back), wide_to_utf8(c.decoded_back));
    EXPECT_NE(wide_to_utf8(back), wide_to_utf8(wide));
  }
}

TEST(CharsetLayer, InvalidBytesFailOrReplace) {
  // Holds one byte that is never valid and one sequence cut by the end of the text, so both kinds
  // of error pass through all three modes.
  const std::string bytes = "a\xff" "b\xc3";
  // Starts out non-empty to prove that a failed conversion clears the output and leaves no old
  // text behind.
  std::wstring out = L"stale";
  EXPECT_FALSE(os::charset_to_wide("UTF-8", bytes.data(), bytes.size(), os::InvalidBytes::kFail,
                                   &out));
  EXPECT_EQ(out, L"");
  EXPECT_TRUE(os::charset_to_wide("UTF-8", bytes.data(), bytes.size(),
                                  os::InvalidBytes::kReplace, &out));
  EXPECT_EQ(out, L"a\ufffd" L"b\ufffd");
  EXPECT_TRUE(os::charset_to_wide("UTF-8", bytes.data(), bytes.size(),
                                  os::InvalidBytes::kEscape, &out));
  EXPECT_EQ(out, L"a\xDCFF" L"b\xDCC3");
  std::string back;
  EXPECT_TRUE(os::wide_to_charset("UTF-8", out.data(), out.size(), L'?', &back,
                                  os::EscapedBytes::kRestore));
  EXPECT_EQ(back, bytes);
  // Without kRestore the same escapes are characters UTF-8 lacks, so both become the default
  // character and the original bytes are lost.
  EXPECT_TRUE(os::wide_to_charset("UTF-8", out.data(), out.size(), L'?', &back));
  EXPECT_EQ(back, "a?b?");
}

// Escapes are per byte in any charset; a stateful one gets each byte back outside its shift
// sequences, where the bad byte stood too.
TEST(CharsetLayer, EscapedBytesRoundTripInOtherCharsets) {
  // The first two rows start with a whole two-byte character and end with a lead byte whose second
  // half is missing. The bytes therefore come back only if valid pairs are decoded as pairs and
  // the leftovers escaped singly.
  const struct {
    const char* charset;
    std::string bytes;
  } cases[] = {
      {"EUC-JP", "\xa4\xa2\xff\xa4"},
      {"SHIFT_JIS", "\x82\xa0\xfd" "a\x82"},
      {"ISO-2022-JP", "a\x80" "b"},
  };
  for (const auto& c : cases) {
    if (!SystemConverts(c.charset)) continue;
    std::wstring wide;
    ASSERT_TRUE(os::charset_to_wide(c.charset, c.bytes.data(), c.bytes.size(),
                                    os::InvalidBytes::kEscape, &wide))
        << c.charset;
    std::string back;
    ASSERT_TRUE(os::wide_to_charset(c.charset, wide.data(), wide.size(), L'?', &back,
                                    os::EscapedBytes::kRestore));
    EXPECT_EQ(back, c.bytes) << c.charset;
  }
}

TEST(CharsetLayer, UnknownCharsetFails) {
  // Both outputs start out non-empty, so the checks for empty text show that they are cleared when
  // the charset name is refused. kReplace does not help there: it covers bad bytes, not an unknown
  // charset.
  std::string narrow = "stale";
  std::wstring wide = L"stale";
  EXPECT_FALSE(os::wide_to_charset("NO-SUCH-CHARSET", L"a", 1, L'?', &narrow));
  EXPECT_FALSE(os::charset_to_wide("NO-SUCH-CHARSET", "a", 1, os::InvalidBytes::kReplace, &wide));
  EXPECT_EQ(narrow, "");
  EXPECT_EQ(wide, L"");
}

TEST(CharsetLayer, LongTextConvertsWhole) {
  std::wstring wide;
  // The values run from 0x20 to 0x301F and then start over, well below the surrogates at 0xD800,
  // so each one can be encoded. They need one, two or three UTF-8 bytes, so a conversion done in
  // blocks would meet characters split across a block's edge.
  for (int i = 0; i < 20000; ++i) wide.push_back(static_cast<wchar_t>(0x20 + i % 0x3000));
  std::string utf8;
  ASSERT_TRUE(os::wide_to_charset("UTF-8", wide.data(), wide.size(), L'?', &utf8));
  std::wstring back;
  ASSERT_TRUE(os::charset_to_wide("UTF-8", utf8.data(), utf8.size(), os::InvalidBytes::kFail,
                                  &back));
  EXPECT_EQ(back, wide);
}

// Megabytes of junk convert in one pass: every bad byte, and every character the charset lacks,
// costs the same small amount however much text follows it.
struct JunkPiece {
  const char* bytes;
  const wchar_t* replaced;  // decoded with InvalidBytes::kReplace
};

TEST(CharsetLayer, MegabytesOfJunkDecodePieceByPiece) {
  const JunkPiece pieces[] = {
      {"\xff", L"\ufffd"},
      {"z", L"z"},
      {"\xe4\xb8" "a", L"\ufffd\ufffd" L"a"},  // a sequence cut by a letter
      {"\xc3\xa9", L"\u00e9"},
      {"\x80\x80", L"\ufffd\ufffd"},
  };
  std::string junk;
  std::wstring expected;
  for (size_t i = 0; junk.size() < (size_t{8} << 20); ++i) {
    // Since 7 and 5 share no factor, i * 7 % 5 runs through 0, 2, 4, 1, 3 and uses every piece in
    // each round. No piece ends inside an unfinished sequence, so the expected text is just the
    // joined replacements. A new piece must keep to that.
    const JunkPiece& piece = pieces[i * 7 % (sizeof(pieces) / sizeof(pieces[0]))];
    junk += piece.bytes;
    expected += piece.replaced;
  }
  std::wstring wide;
  ASSERT_TRUE(os::charset_to_wide("UTF-8", junk.data(), junk.size(), os::InvalidBytes::kReplace,
                                  &wide));
  // EXPECT_TRUE on the comparison, as EXPECT_EQ would try to print megabytes of text on a
  // mismatch.
  EXPECT_TRUE(wide == expected);
}

TEST(CharsetLayer, MegabytesOfUnencodableTextEncodeCharacterByCharacter) {
  std::wstring text;
  std::string expected;
  // Each round adds four characters, so the text reaches exactly 4194304 after 1048576 rounds. Two
  // of the four are missing from Latin-1, which puts a replacement in every group.
  while (text.size() < (size_t{4} << 20)) {
    text += L"\u4e2d\u6587" L"a\u00e9";
    expected += "??a\xe9";
  }
  std::string narrow;
  ASSERT_TRUE(os::wide_to_charset("ISO-8859-1", text.data(), text.size(), L'?', &narrow));
  EXPECT_TRUE(narrow == expected);
}

// ---- Formatting and text ----------------------------------------------------------------

TEST(TextFormat, FormatsLongOutputWhole) {
  const std::string long_part(5000, 'x');
  // 3.25 is exact in binary and lies midway between 3.2 and 3.3, so the tie goes to the even
  // digit; zeros then fill it to five places, "003.2". The 5000 letters make the length impossible
  // to miss if the output were cut.
  const std::string text = format_text("[%s]-%d-%05.1f", long_part.c_str(), 42, 3.25);
  EXPECT_EQ(text, "[" + long_part + "]-42-003.2");
  EXPECT_EQ(format_text("%s", ""), "");
  // %s stops at the first zero, as in printf, so "b" does not appear. Text with zeros inside
  // cannot be passed this way.
  EXPECT_EQ(format_text("%s|%s", "a\0b", "c"), "a|c");
  EXPECT_EQ(format_text(nullptr), "");
}

TEST(TextFormat, FormatsLongWideOutputWhole) {
  const std::wstring long_part(3000, L'\u4e2d');
  // %ls names a wide argument on both systems; plain %s in a wide format is read differently on
  // Windows and Linux.
  EXPECT_EQ(format_wide_text(L"<%ls>%d", long_part.c_str(), -7), L"<" + long_part + L">-7");
  EXPECT_EQ(format_wide_text(L"%ls", L""), L"");
  EXPECT_EQ(format_wide_text(nullptr), L"");
}

TEST(TextFormat, NarrowArgumentTheLocaleCannotDecodeFailsTheWholeText) {
  VELA_SKIP_ON_WINDOWS("the C locale as UTF-8; a Windows code page decodes every byte");
  // Here %s takes a narrow argument, which must be decoded by the locale. A byte that is no text
  // makes the formatting fail, and the caller gets an empty text, not a partial one.
  EXPECT_EQ(format_wide_text(L"%s", "\xff"), L"");
}

TEST(TextFormat, CaseMapping) {
  // Only ASCII letters change. The bytes c9 and e9 would be a case pair in Latin-1 but stay as
  // they are, so multi-byte text is not damaged.
  EXPECT_EQ(to_lower("AbC-1z\xc9"), "abc-1z\xc9");
  EXPECT_EQ(to_upper("AbC-1z\xe9"), "ABC-1Z\xe9");
  EXPECT_EQ(to_lower(""), "");
}

TEST(TextFormat, RandomTextAlphabetAndSeed) {
  EXPECT_EQ(random_text(0), "");
  const std::string text = random_text(500);
  ASSERT_EQ(text.size(), 500u);
  EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
  // These two checks rest on chance, but with 500 characters from an alphabet of 36 a text without
  // a single digit is practically impossible.
  EXPECT_NE(text.find_first_of("0123456789"), std::string::npos);
  EXPECT_NE(text.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  // Seeded from the current second: two calls in one second agree.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const std::string a = random_text(32);
    const std::string b = random_text(32);
    // The clock is read before and after both calls. If the second changed, the two seeds may
    // differ and the comparison would mean nothing, so the attempt is repeated.
    if (std::time(nullptr) != before) continue;
    EXPECT_EQ(a, b);
    return;
  }
  ADD_FAILURE() << "the clock moved on in every attempt";
}

// A null end asks for everything after the start marker, whereas an end marker that is given but
// not found yields empty text. Empty is also the answer for "[]", so a caller cannot tell an empty
// value from a missing marker.
struct BetweenCase {
  const wchar_t* text;
  const wchar_t* start;
  const wchar_t* end;
  const wchar_t* expected;
};

TEST(TextFormat, TextBetween) {
  const BetweenCase cases[] = {
      {L"a[b]c", L"[", L"]", L"b"},
      {L"a[b]c]", L"[", L"]", L"b"},              // first end marker
      {L"]x[y]z", L"[", L"]", L"y"},              // end marker before the start does not count
      {L"k=<<v>>;k=<<w>>", L"<<", L">>", L"v"},   // first start marker, longer markers
      {L"a[bc", L"[", nullptr, L"bc"},            // no end marker: the rest
      {L"a[bc", L"[", L"]", L""},                 // end marker missing
      {L"abc", L"[", L"]", L""},                  // start marker missing
      {L"abc", L"[", nullptr, L""},
      {L"abc[", L"[", nullptr, L""},
      {L"[]", L"[", L"]", L""},
      {L"abc", nullptr, L"]", L""},
  };
  for (const BetweenCase& c : cases) {
    EXPECT_EQ(text_between(c.text, c.start, c.end), c.expected) << c.text;
  }
}

// ---- Hexadecimal ------------------------------------------------------------------------

TEST(Hex, EncodesOnlyWholeBytesThatFit) {
  unsigned char bytes[16];
  // Gives 0A, 1B, 2C and so on; the last value, 15 * 17 + 10 = 265, wraps to 09. Both nibbles
  // differ within a byte, so swapped digits would show.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i * 17 + 10);
  const std::string all = "0A1B2C3D4E5F708192A3B4C5D6E7F809";
  struct {
    size_t out_size;
    size_t written;
  } const cases[] = {{30, 30}, {31, 30}, {32, 32}, {40, 32}, {1, 0}, {0, 0}};
  for (const auto& c : cases) {
    // The '#' filling shows any write beyond the reported count, including a terminating zero,
    // even when out_size would have allowed it.
    std::string out(40, '#');
    EXPECT_EQ(hex_encode(&out[0], c.out_size, bytes, 16), c.written) << c.out_size;
    EXPECT_EQ(out.substr(0, c.written), all.substr(0, c.written));
    EXPECT_EQ(out.substr(c.written), std::string(40 - c.written, '#')) << "wrote past the bytes";
  }
  char out[4];
  EXPECT_EQ(hex_encode(nullptr, 4, bytes, 1), 0u);
  EXPECT_EQ(hex_encode(out, 4, nullptr, 1), 0u);
}

struct HexDecodeCase {
  const char* hex;
  const char* expected;  // lower-case hex of the bytes
};

// Decoding never fails; odd input only changes the bytes. In "g1 ,3" the pair "g1" gives 01, the
// space is skipped, and ",3" gives 03. In "a b" the pair is 'a' and the space, giving a0, and the
// lone 'b' gives b0.
TEST(Hex, DecodeRules) {
  const HexDecodeCase cases[] = {
      {"0aFf", "0aff"},
      {"00", "00"},
      {"  0a 1b   2c", "0a1b2c"},  // spaces before pairs are skipped
      {"a", "a0"},                 // a lone last digit gets a low nibble of 0
      {"0a1", "0a10"},
      {"zz12", "0012"},            // other characters count as 0
      {"g1 ,3", "0103"},
      {"a b", "a0b0"},             // a space inside a pair is a digit of 0, not skipped
      {"   ", ""},
      {"", ""},
  };
  for (const HexDecodeCase& c : cases) EXPECT_EQ(HexOf(HexDecodeAll(c.hex)), c.expected) << c.hex;
}

TEST(Hex, DecodeStopsWhenOutputIsFull) {
  unsigned char out[2] = {0xEE, 0xEE};
  // The result counts bytes written, not characters read, so a full buffer looks like a normal
  // end; the second byte must stay untouched.
  EXPECT_EQ(hex_decode(out, 1, "0a1b2c", 6), 1u);
  EXPECT_EQ(out[0], 0x0a);
  EXPECT_EQ(out[1], 0xEE);
  EXPECT_EQ(hex_decode(out, 0, "0a", 2), 0u);
  EXPECT_EQ(hex_decode(nullptr, 2, "0a", 2), 0u);
  EXPECT_EQ(hex_decode(out, 2, nullptr, 2), 0u);
  // The length counts, not a terminating zero.
  EXPECT_EQ(hex_decode(out, 2, "0a1b", 2), 1u);
}

// ---- RC4 ----------------------------------------------------------------------------------

// Keystreams of RFC 6229 for the keys 0x01 0x02 ... (checked against OpenSSL's RC4 as well).
struct Rc4Vector {
  // In bytes, not bits: 5 stands for a 40-bit key. CountingKey builds the key from this length
  // alone, so the table need not hold any keys.
  size_t key_length;
  std::vector<std::pair<size_t, const char*>> blocks;  // offset, 16 keystream bytes in hex
};

// The blocks at 240 and 256 lie on both sides of the point where RC4's index has gone once through
// its 256-entry state and wraps, so a wrong wrap would show there.
const Rc4Vector kRfc6229[] = {
    {5,
     {{0, "b2396305f03dc027ccc3524a0a1118a8"}, {16, "6982944f18fc82d589c403a47a0d0919"},
      {240, "28cb1132c96ce286421dcaadb8b69eae"}, {256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {496, "42b7d0cdd918a8a33dd51781c81f4041"}, {512, "6459844432a7da923cfb3eb4980661f6"},
      {752, "ec10327bde2beefd18f9277680457e22"}, {768, "eb62638d4f0ba1fe9fca20e05bf8ff2b"},
      {1008, "45129048e6a0ed0b56b490338f078da5"}, {1024, "30abbcc7c20b01609f23ee2d5f6bb7df"},
      {1520, "3294f744d8f9790507e70f62e5bbceea"}, {1536, "d8729db41882259bee4f825325f5a130"},
      {2032, "1eb14a0c13b3bf47fa2a0ba93ad45b8b"}, {2048, "cc582f8ba9f265e2b1be9112e975d2d7"},
      {3056, "f2e30f9bd102ecbf75aaade9bc35c43c"}, {3072, "ec0e11c479dc329dc8da7968fe965681"},
      {4080, "068326a2118416d21f9d04b2cd1ca050"}, {4096, "ff25b58995996707e51fbdf08b34d875"}}},
    {7,
     {{0, "293f02d47f37c9b633f2af5285feb46b"}, {16, "e620f1390d19bd84e2e0fd752031afc1"},
      {240, "914f02531c9218810df60f67e338154c"}, {256, "d0fdb583073ce85ab83917740ec011d5"},
      {496, "75f81411e871cffa70b90c74c592e454"}, {512, "0bb87202938dad609e87a5a1b079e5e4"},
      {752, "c2911246b612e7e7b903dfeda1dad866"}, {768, "32828f91502b6291368de8081de36fc2"},
      {1008, "f3b9a7e3b297bf9ad804512f9063eff1"}, {1024, "8ecb67a9ba1f55a5a067e2b026a3676f"},
      {1520, "d2aa902bd42d0d7cfd340cd45810529f"}, {1536, "78b272c96e42eab4c60bd914e39d06e3"},
      {2032, "f4332fd31a079396ee3cee3f2a4ff049"}, {2048, "05459781d41fda7f30c1be7e1246c623"},
      {3056, "adfd3868b8e51485d5e610017e3dd609"}, {3072, "ad26581c0c5be45f4cea01db2f3805d5"},
      {4080, "f3172ceffc3b3d997c85ccd5af1a950c"}, {4096, "e74b0b9731227fd37c0ec08a47ddd8b8"}}},
    {8,
     {{0, "97ab8a1bf0afb96132f2f67258da15a8"}, {16, "8263efdb45c4a18684ef87e6b19e5b09"},
      {240, "9636ebc9841926f4f7d1f362bddf6e18"}, {256, "d0a990ff2c05fef5b90373c9ff4b870a"},
      {496, "73239f1db7f41d80b643c0c52518ec63"}, {512, "163b319923a6bdb4527c626126703c0f"},
      {752, "49d6c8af0f97144a87df21d91472f966"}, {768, "44173a103b6616c5d5ad1cee40c863d0"},
      {1008, "273c9c4b27f322e4e716ef53a47de7a4"}, {1024, "c6d0e7b226259fa9023490b26167ad1d"},
      {1520, "1fe8986713f07c3d9ae1c163ff8cf9d3"}, {1536, "8369e1a965610be887fbd0c79162aafb"},
      {2032, "0a0127abb44484b9fbef5abcae1b579f"}, {2048, "c2cdadc6402e8ee866e1f37bdb47e42c"},
      {3056, "26b51ea37df8e1d6f76fc3b66a7429b3"}, {3072, "bc7683205d4f443dc1f29dda3315c87b"},
      {4080, "d5fa5a3469d29aaaf83d23589db8c85b"}, {4096, "3fb46e2c8f0f068edce8cdcd7dfc5862"}}},
    {10,
     {{0, "ede3b04643e586cc907dc21851709902"}, {16, "03516ba78f413beb223aa5d4d2df6711"},
      {240, "3cfd6cb58ee0fdde640176ad0000044d"}, {256, "48532b21fb6079c9114c0ffd9c04a1ad"},
      {1520, "bdae85924b3cb1d0a2e33a30c6d79599"}, {1536, "8a0feddbac865a09bcd127fb562ed60a"},
      {4080, "1f135ed14ce60a91369d2322bef25e3c"}, {4096, "08b6be45124a43e2eb77953f84dc8553"}}},
    {16,
     {{0, "9ac7cc9a609d1ef7b2932899cde41b97"}, {16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {240, "065902e4b620f6cc36c8589f66432f2b"}, {256, "d39d566bc6bce3010768151549f3873f"},
      {496, "b6d1e6c4a5e4771cad79538df295fb11"}, {512, "c68c1d5c559a974123df1dbc52a43b89"},
      {752, "c5ecf88de897fd57fed301701b82a259"}, {768, "eccbe13de1fcc91c11a0b26c0bc8fa4d"},
      {1008, "e7a72574f8782ae26aabcf9ebcd66065"}, {1024, "bdf0324e6083dcc6d3cedd3ca8c53c16"},
      {1520, "b40110c4190b5622a96116b0017ed297"}, {1536, "ffa0b514647ec04f6306b892ae661181"},
      {2032, "d03d1bc03cd33d70dff9fa5d71963ebd"}, {2048, "8a44126411eaa78bd51e8d87a8879bf5"},
      {3056, "fabeb76028ade2d0e48722e46c4615a3"}, {3072, "c05d88abd50357f935a63c59ee537623"},
      {4080, "ff38265c1642c1abe8d3c2fe5e572bf8"}, {4096, "a36a4c301ae8ac13610ccbc12256cacc"}}},
};

Bytes CountingKey(size_t length) {
  Bytes key(length);
  for (size_t i = 0; i < length; ++i) key[i] = static_cast<unsigned char>(i + 1);
  return key;
}

TEST(Rc4, KeystreamsOfRfc6229) {
  for (const Rc4Vector& vector : kRfc6229) {
    const Bytes key = CountingKey(vector.key_length);
    // XOR with zeros leaves the keystream itself. The length is the highest offset in the table
    // plus one block, 4096 + 16 = 4112; a vector with a later offset needs a longer buffer, or the
    // slice below runs past the end.
    const Bytes zeros(4112, 0);
    Bytes stream(zeros.size());
    ASSERT_EQ(rc4_crypt(stream.data(), stream.size(), zeros.data(), zeros.size(), key.data(),
                        key.size()),
              zeros.size());
    for (const auto& block : vector.blocks) {
      const Bytes part(stream.begin() + block.first, stream.begin() + block.first + 16);
      EXPECT_EQ(HexOf(part), block.second)
          << "key bits " << vector.key_length * 8 << ", offset " << block.first;
    }
  }
}

TEST(Rc4, InPlaceAndInverse) {
  const Bytes key = CountingKey(7);
  Bytes text(1000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<unsigned char>(i * 31 + 7);
  Bytes separate(text.size());
  ASSERT_EQ(rc4_crypt(separate.data(), separate.size(), text.data(), text.size(), key.data(),
                      key.size()),
            text.size());
  // Input and output are the same buffer here, so each byte must be read before its place is
  // overwritten. Comparing with the separate run proves that the overlap does not alter the
  // result.
  Bytes in_place = text;
  ASSERT_EQ(rc4_crypt(in_place.data(), in_place.size(), in_place.data(), in_place.size(),
                      key.data(), key.size()),
            text.size());
  EXPECT_EQ(in_place, separate);
  EXPECT_NE(in_place, text);
  // XOR with the same keystream undoes itself, so decryption is the same call. It works only
  // because every call starts again from the key and keeps no position from the one before.
  rc4_crypt(in_place.data(), in_place.size(), in_place.data(), in_place.size(), key.data(),
            key.size());
  EXPECT_EQ(in_place, text);
}

TEST(Rc4, MissingArgumentsGiveZero) {
  const unsigned char in[4] = {1, 2, 3, 4};
  const unsigned char key[2] = {9, 9};
  unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(rc4_crypt(nullptr, 4, in, 4, key, 2), 0u);
  EXPECT_EQ(rc4_crypt(out, 4, nullptr, 4, key, 2), 0u);
  EXPECT_EQ(rc4_crypt(out, 4, in, 4, nullptr, 2), 0u);
  EXPECT_EQ(rc4_crypt(out, 4, in, 0, key, 2), 0u);
  EXPECT_EQ(rc4_crypt(out, 4, in, 4, key, 0), 0u);
  // Input that does not fit is refused as a whole, not cut to three bytes. The next check shows
  // that none of the refused calls touched the output.
  EXPECT_EQ(rc4_crypt(out, 3, in, 4, key, 2), 0u);  // output smaller than the input
  EXPECT_EQ(out[0], 0xEE);
  // A larger output buffer is fine: only as many bytes as the input holds are written, and the
  // fourth keeps its filling.
  EXPECT_EQ(rc4_crypt(out, 4, in, 3, key, 2), 3u);
  EXPECT_EQ(out[3], 0xEE);
}

// ---- EncryptToHex / DecryptFromHex ------------------------------------------------------

const char kTestKey[] = "\x01\x02\x03\x04\x05";

TEST(HexCipher, EncryptIsUpperHexOfTheKeystream) {
  const std::string zeros(16, '\0');
  // The key has the same five bytes as the first RC4 vector, so this is that vector's block at
  // offset 0 in upper case. Its length is passed explicitly, as the array also holds a terminating
  // zero that is not part of the key.
  EXPECT_EQ(EncryptToHex(zeros.data(), zeros.size(), kTestKey, 5),
            "B2396305F03DC027CCC3524A0A1118A8");
}

TEST(HexCipher, RoundTripKeepsZeroBytes) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  // Zeros at the start, in the middle and alone catch any step that measures its data with strlen,
  // and all 256 byte values catch sign errors.
  const std::string inputs[] = {std::string("a\0b\0\0c", 6), std::string(1, '\0'), all_bytes,
                                std::string("{\"u\":\"name\",\"t\":1}")};
  for (const std::string& input : inputs) {
    const std::string hex = EncryptToHex(input.data(), input.size(), kTestKey, 5);
    ASSERT_EQ(hex.size(), 2 * input.size());
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    EXPECT_EQ(DecryptFromHex(hex.data(), hex.size(), kTestKey, 5), input);
    // For the input of one zero byte this holds only because the two keystreams begin with
    // different bytes. Another wrong key might share that first byte and fail the check by chance.
    EXPECT_NE(DecryptFromHex(hex.data(), hex.size(), "other", 5), input);
  }
}

TEST(HexCipher, SpacesBeforePairsAreIgnored) {
  const std::string input("launch\0data", 11);
  const std::string hex = EncryptToHex(input.data(), input.size(), kTestKey, 5);
  std::string spaced;
  // Steps by whole pairs and puts one to three spaces before each: i = 0, 2, 4 gives 1, 3, 2. A
  // space inside a pair would count as a digit of 0 and shift everything after it.
  for (size_t i = 0; i < hex.size(); i += 2) {
    spaced += std::string(i % 3 + 1, ' ') + hex.substr(i, 2);
  }
  // Spaces at the end must not produce an extra byte, although a lone last digit would.
  spaced += "  ";
  EXPECT_EQ(DecryptFromHex(spaced.data(), spaced.size(), kTestKey, 5), input);
  // Lower-case digits decode the same.
  std::string lower = hex;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(DecryptFromHex(lower.data(), lower.size(), kTestKey, 5), input);
}

TEST(HexCipher, NonHexGivesBytesWithoutMeaning) {
  const std::string path = "/opt/vela/game/velagc.exe";
  const std::string bytes = DecryptFromHex(path.data(), path.size(), kTestKey, 5);
  // Characters that are no hex digits count as 0, so the path's 25 characters make 13 bytes, the
  // last from a single character. Non-empty output therefore does not show that the input was
  // encrypted text.
  EXPECT_EQ(bytes.size(), (path.size() + 1) / 2);
}

TEST(HexCipher, EmptyInputOrKeyGivesEmpty) {
  EXPECT_EQ(EncryptToHex("abc", 0, kTestKey, 5), "");
  EXPECT_EQ(EncryptToHex(nullptr, 3, kTestKey, 5), "");
  EXPECT_EQ(EncryptToHex("abc", 3, nullptr, 5), "");
  EXPECT_EQ(EncryptToHex("abc", 3, kTestKey, 0), "");
  EXPECT_EQ(DecryptFromHex("0A", 0, kTestKey, 5), "");
  EXPECT_EQ(DecryptFromHex(nullptr, 2, kTestKey, 5), "");
  EXPECT_EQ(DecryptFromHex("0A", 2, nullptr, 5), "");
  EXPECT_EQ(DecryptFromHex("0A", 2, kTestKey, 0), "");
  // Spaces alone hold no pair, so nothing is left to decrypt and the result is the same as for
  // empty input.
  EXPECT_EQ(DecryptFromHex("    ", 4, kTestKey, 5), "");
}

// ---- Base64 -------------------------------------------------------------------------------

using vela_test::Base64;

// Every piece gets a newline, the last one too, so a final line break is tested as well. The width
// must not be 0, or the loop would never move on.
std::string BreakLines(const std::string& text, size_t width, const std::string& newline) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += width) out += text.substr(i, width) + newline;
  return out;
}

TEST(Base64, DecodesBothModes) {
  std::string binary;
  // Multiplying by 7, which shares no factor with 256, reaches all byte values within the first
  // 256 steps. The short inputs cover each padding length: "a" ends in two signs, "ab" in one,
  // "abc" in none.
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>(i * 7 % 256));
  const std::string inputs[] = {"hello world", "a", "ab", "abc", std::string("\0\0\0\0", 4),
                                binary};
  for (const std::string& input : inputs) {
    const std::string encoded = Base64(input);
    EXPECT_EQ(base64_decode(encoded, true), input) << encoded.substr(0, 40);
    EXPECT_EQ(base64_decode(encoded, false), input) << encoded.substr(0, 40);
    EXPECT_EQ(base64_decode(BreakLines(encoded, 64, "\n"), false), input);
    EXPECT_EQ(base64_decode(BreakLines(encoded, 76, "\r\n"), false), input);
    // Five is no multiple of four, so these breaks fall inside the four-character groups; a
    // decoder working line by line would fail here but not at 64 or 76.
    EXPECT_EQ(base64_decode(BreakLines(encoded, 5, "\n"), false), input);
  }
  EXPECT_EQ(base64_decode("", true), "");
  EXPECT_EQ(base64_decode("", false), "");
}

// Invalid text gives nothing at all, not the part decoded before the fault. Valid empty text gives
// the same result, so callers cannot tell the two apart. The flag matters for line breaks:
// single-line mode refuses them even at the very end, while a tab is refused in the other mode
// too.
TEST(Base64, InvalidTextGivesEmpty) {
  struct {
    const char* text;
    bool single_line;
  } const cases[] = {
      {"aGVs*G8gd29ybGQ=", true},   {"aGVs*G8gd29ybGQ=", false},  // bad character
      {"aGVs bG8gd29ybGQ=", true},  {"aGVs bG8gd29ybGQ=", false},  // space
      {"aGVsbG8gd29ybGQ", true},    {"aGVsbG8gd29ybGQ", false},    // bad length
      {"aGVsbG8", true},            {"Q", false},
      {"QQ==QUJD", true},           {"QQ==QUJD", false},           // padding inside
      {"Q===", true},               {"====", false},               // too much padding
      {"QQ=A", true},
      {"aGVsbG8g\nd29ybGQ=", true},  // line break in single-line mode
      {"aGVsbG8gd29ybGQ=\r\n", true},
      {"aGVsbG8gd29ybGQ=\t", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_decode(c.text, c.single_line), "")
        << c.text << (c.single_line ? " (single line)" : "");
  }
}

}  // namespace
}  // namespace kd_common

namespace {

// One line for the log on both systems, whose texts differ: Windows ends its with ".\r\n".
TEST(SystemErrorText, IsOneLineWithTheCodeAfterIt) {
  for (int code : {2, 5, 28, 193}) {
    const std::string text = kd_common::system_error_text(code);
    const std::string suffix = " (" + std::to_string(code) + ")";
    // Demands at least two characters of message before the code, which also keeps the index in
    // the last check within the text.
    ASSERT_GT(text.size(), suffix.size() + 1) << code;
    EXPECT_EQ(text.compare(text.size() - suffix.size(), suffix.size(), suffix), 0) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    // Looks at the character just before the suffix: for code 28 the suffix " (28)" is five long,
    // so it is the sixth from the end. A full stop there would mean the system's own ending was
    // kept.
    EXPECT_NE(text[text.size() - suffix.size() - 1], '.') << text;
  }
}

}  // namespace
