// Conversion between byte charsets and wide text (std::wstring holding Unicode code points).
#pragma once

#include <cstddef>
#include <string>

namespace kd_common {
namespace os {

// The charset of the process locale, as the program's setlocale(LC_CTYPE, "") left it. The plain
// C/POSIX locale (ASCII) is taken as UTF-8, so a program that never set a locale speaks UTF-8.
std::string locale_charset();

// What decoding does with a byte sequence that is not valid in the charset.
enum class InvalidBytes {
  kFail,     // the whole conversion fails
  kReplace,  // each bad byte (and an incomplete sequence at the end) becomes U+FFFD
};

// Decodes count bytes of charset into code points. False when the charset is unknown, or on
// invalid input with InvalidBytes::kFail; *out is then cleared.
bool charset_to_wide(const std::string& charset, const char* bytes, size_t count,
                     InvalidBytes invalid, std::wstring* out);

// Encodes count code points into charset. Each one the charset cannot represent (and each value
// that is no Unicode character: a surrogate or anything above U+10FFFF) becomes `replacement`,
// or "?" when the charset lacks that too. False only when the charset is unknown.
bool wide_to_charset(const std::string& charset, const wchar_t* text, size_t count,
                     wchar_t replacement, std::string* out);

}  // namespace os
}  // namespace kd_common
