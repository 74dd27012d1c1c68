// Conversion between byte charsets and wide text (std::wstring holding Unicode code points; on
// Windows, whose wchar_t has 16 bits, UTF-16 with pairs past U+FFFF). Both directions take time
// in proportion to their input, however much of it is invalid.
#pragma once

#include <cstddef>
#include <string>

namespace kd_common {
namespace os {

// The charset of the process locale, as the program's setlocale(LC_CTYPE, "") left it. The plain
// C/POSIX locale (ASCII) is taken as UTF-8, so a program that never set a locale speaks UTF-8.
// On Windows it is the ANSI code page: "CP<number>", or "UTF-8" for code page 65001. There any
// charset name with a code page of the system converts ("GBK", "CP936", "ISO-8859-1"...).
std::string locale_charset();

// What decoding does with a byte sequence that is not valid in the charset.
enum class InvalidBytes {
  kFail,     // the whole conversion fails
  kReplace,  // each bad byte (and an incomplete sequence at the end) becomes U+FFFD
  // Each bad byte b of 0x80..0xFF becomes the lone surrogate U+DC00 + b (U+DC80..U+DCFF), which
  // no valid text holds, so EscapedBytes::kRestore gives the byte back: names from the system
  // survive the trip through wide text unchanged. A bad byte below 0x80 (possible only in
  // charsets that are not ASCII-based) becomes U+FFFD.
  kEscape,
};

// What encoding does with U+DC80..U+DCFF (in UTF-16: a unit that is not the second of a pair).
enum class EscapedBytes {
  kReplace,  // like any other value that is no character
  kRestore,  // the byte it stands for, as it is
};

// Decodes count bytes of charset into code points. False when the charset is unknown, or on
// invalid input with InvalidBytes::kFail; *out is then cleared.
bool charset_to_wide(const std::string& charset, const char* bytes, size_t count,
                     InvalidBytes invalid, std::wstring* out);

// Encodes count code points into charset. Each one the charset cannot represent (and each value
// that is no Unicode character: a surrogate or anything above U+10FFFF) becomes `replacement`,
// or "?" when the charset lacks that too; with EscapedBytes::kRestore, U+DC80..U+DCFF become
// their bytes instead. False only when the charset is unknown.
bool wide_to_charset(const std::string& charset, const wchar_t* text, size_t count,
                     wchar_t replacement, std::string* out,
                     EscapedBytes escaped = EscapedBytes::kReplace);

// True for the charsets whose bytes below 0x80 are ASCII in every state; text that is ASCII
// only converts to and from them without iconv.
bool is_ascii_compatible(const std::string& charset);

}  // namespace os
}  // namespace kd_common
