/*
 * Converts strings between wide characters, the locale's charset and UTF-8, formats them, and
 * turns bytes into hex, RC4 or Base64 text and back. The charset conversions end in Decode or
 * Encode, which differ per caller in what happens to bytes or characters that do not fit. Failure
 * is reported by value, as an empty string or a count of zero, so a caller cannot tell a refused
 * input from one whose result is empty. EncryptToHex and DecryptFromHex chain the RC4 and hex
 * helpers inside a single buffer and depend on how those two walk through it.
 */
#include "kd_common/text.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>
#include <utility>

#include "kd_common/os/charset.h"

namespace kd_common {
namespace {

constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr char kRandomAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
// Without the - 1 the array's terminating zero would count as a 37th character and random_text
// could pick it.
constexpr size_t kRandomAlphabetSize = sizeof(kRandomAlphabet) - 1;
constexpr wchar_t kAnsiDefaultChar = L'?';
constexpr wchar_t kUnicodeReplacementChar = 0xFFFD;
// vswprintf cannot measure its output, so format_wide_text grows its buffer up to this.
constexpr size_t kMaxWideFormatLength = size_t{1} << 24;
// A multiple of 4, so each full line holds whole Base64 groups (16 of them, 48 bytes).
constexpr size_t kBase64LineLength = 64;

// Runs body and turns any exception (in practice an allocation failure) into the empty value.
template <typename Body>
auto OrEmpty(Body body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    // The empty value of whatever type the body returns; the exception itself is dropped.
    return {};
  }
}

std::wstring Decode(const std::string& charset, const char* bytes, size_t count,
                    os::InvalidBytes invalid) {
  return OrEmpty([&] {
    std::wstring wide;
    os::charset_to_wide(charset, bytes, count, invalid, &wide);
    return wide;
  });
}

std::string Encode(const std::string& charset, const wchar_t* text, size_t count,
                   wchar_t replacement, os::EscapedBytes escaped) {
  return OrEmpty([&] {
    std::string narrow;
    os::wide_to_charset(charset, text, count, replacement, &narrow, escaped);
    return narrow;
  });
}

// Two passes: the first only measures, the second writes into a string of exactly that size. The 0
// in the attribute says there are no arguments to check here, as they come as a va_list.
__attribute__((format(gnu_printf, 1, 0))) std::string FormatV(const char* format, va_list args) {
  va_list measure;
  // The measuring pass uses up the list it is given, so it gets a copy and args stays fresh for
  // the second pass.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  // The string's own terminator slot takes vsnprintf's zero.
  std::vsnprintf(&text[0], text.size() + 1, format, args);
  return text;
}

// Tries buffers of 256, 512 and so on up to 2^24 characters. The terminator needs a place too, so
// the longest result is one character less than the last buffer.
std::wstring FormatWideV(const wchar_t* format, va_list args) {
  for (size_t size = 256; size <= kMaxWideFormatLength; size *= 2) {
    std::wstring text(size, L'\0');
    va_list attempt;
    va_copy(attempt, args);
    // Cleared on each attempt, since a value left by some earlier call would look like a
    // conversion error below and end the growth too soon.
    errno = 0;
    const int length = std::vswprintf(&text[0], size, format, attempt);
    va_end(attempt);
    // A length equal to size means the terminator did not fit, so that counts as too short as
    // well.
    if (length >= 0 && static_cast<size_t>(length) < size) {
      text.resize(static_cast<size_t>(length));
      return text;
    }
    // A short buffer gives -1 (glibc) or the whole length (mingw-w64) and leaves errno alone; a
    // narrow argument the locale cannot decode sets it.
    if (length < 0 && errno != 0) break;
  }
  return std::wstring();
}

// Gives 0 for a character that is no hex digit, the same as for '0'; hex_decode therefore never
// stops at a stray character.
unsigned char NibbleValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return 0;
}

bool IsBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '/';
}

// Collects the Base64 characters of text without its line breaks and checks them: only the
// 64 digits, a length that is a multiple of 4, and at most two '=' that close the text. The
// OpenSSL filter would skip or half-decode much of what this refuses.
bool CleanBase64(const std::string& text, bool single_line, std::string* clean,
                 size_t* padding) {
  clean->reserve(text.size());
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      if (single_line) return false;
      continue;
    }
    if (!IsBase64Digit(c) && c != '=') return false;
    clean->push_back(c);
  }
  // Line breaks are already gone here, so the length counts digits and padding alone.
  if (clean->size() % 4 != 0) return false;
  const size_t first_pad = clean->find('=');
  *padding = first_pad == std::string::npos ? 0 : clean->size() - first_pad;
  if (*padding > 2) return false;
  // The padding count spans everything from the first '=' to the end, so it may include digits:
  // "AB=C" gives 2 and passes the bound, and is refused here because 'C' follows the '='.
  return *padding == 0 || clean->find_first_not_of('=', first_pad) == std::string::npos;
}

// The filter without BIO_FLAGS_BASE64_NO_NL wants newline-terminated lines of modest length.
std::string AsBase64Lines(const std::string& clean) {
  std::string lines;
  // Room for one newline per full line and one for a shorter last line: 100 characters make lines
  // of 64 and 36, 102 with their newlines.
  lines.reserve(clean.size() + clean.size() / kBase64LineLength + 1);
  for (size_t at = 0; at < clean.size(); at += kBase64LineLength) {
    lines.append(clean, at, kBase64LineLength);
    lines.push_back('\n');
  }
  return lines;
}

// Frees the whole chain, so a single pointer to the filter owns the memory source behind it too.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};

// Runs text through OpenSSL's Base64 filter; "" unless exactly `expected` bytes come out.
std::string DecodeWithBio(const std::string& text, bool no_newlines, size_t expected) {
  // The memory BIO takes its length as an int. It also reads text in place, so text has to outlive
  // the chain.
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::string();
  BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (source == nullptr) return std::string();
  BIO* filter = BIO_new(BIO_f_base64());
  if (filter == nullptr) {
    BIO_free(source);
    return std::string();
  }
  if (no_newlines) BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
  // From here the chain owns both BIOs; it is set up before the buffer is allocated so that a
  // throwing allocation still frees them.
  std::unique_ptr<BIO, BioFree> chain(BIO_push(filter, source));
  std::string decoded(expected + 1, '\0');  // one spare byte shows output past the expected
  size_t total = 0;
  while (total < decoded.size()) {
    const size_t want = std::min<size_t>(decoded.size() - total, INT_MAX);
    const int n = BIO_read(chain.get(), &decoded[total], static_cast<int>(want));
    // End of data and an error both just end the loop; the comparison of total with expected
    // decides between them.
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  if (total != expected) return std::string();
  decoded.resize(total);
  return decoded;
}

}  // namespace

std::wstring ansi_to_wide(const char* text) {
  if (text == nullptr) return std::wstring();
  return ansi_to_wide(text, std::strlen(text));
}

std::wstring ansi_to_wide(const char* text, size_t count) {
  if (text == nullptr || count == 0) return std::wstring();
  // Paths reach us this way: bytes that are no text must come back as they were.
  return Decode(os::locale_charset(), text, count, os::InvalidBytes::kEscape);
}

std::wstring ansi_to_wide(const std::string& text) {
  return ansi_to_wide(text.data(), text.size());
}

std::string wide_to_ansi(const wchar_t* text) {
  if (text == nullptr) return std::string();
  return wide_to_ansi(text, std::wcslen(text));
}

// The counterpart of ansi_to_wide: bytes escaped there are restored here, so a path that is not
// valid text survives the round trip.
std::string wide_to_ansi(const wchar_t* text, size_t count) {
  if (text == nullptr || count == 0) return std::string();
  return Encode(os::locale_charset(), text, count, kAnsiDefaultChar, os::EscapedBytes::kRestore);
}

std::string wide_to_ansi(const std::wstring& text) {
  return wide_to_ansi(text.data(), text.size());
}

std::wstring utf8_to_wide(const std::string& text) {
  return Decode("UTF-8", text.data(), text.size(), os::InvalidBytes::kFail);
}

std::string wide_to_utf8(const std::wstring& text) {
  // UTF-8 goes to JSON, URLs and the window: it stays valid, so escaped bytes show as U+FFFD.
  return Encode("UTF-8", text.data(), text.size(), kUnicodeReplacementChar,
                os::EscapedBytes::kReplace);
}

std::string ansi_to_utf8(const std::string& text) { return wide_to_utf8(ansi_to_wide(text)); }

// The detour narrows the text to what the locale's charset holds: a character it lacks comes out
// as '?', where wide_to_utf8 would keep it.
std::string wide_to_utf8_via_ansi(const std::wstring& text) {
  return ansi_to_utf8(wide_to_ansi(text));
}

std::string format_text(const char* format, ...) {
  if (format == nullptr) return std::string();
  va_list args;
  va_start(args, format);
  // OrEmpty lets no exception out, so va_end below is always reached.
  std::string text = OrEmpty([&] { return FormatV(format, args); });
  va_end(args);
  return text;
}

std::wstring format_wide_text(const wchar_t* format, ...) {
  if (format == nullptr) return std::wstring();
  va_list args;
  va_start(args, format);
  std::wstring text = OrEmpty([&] { return FormatWideV(format, args); });
  va_end(args);
  return text;
}

std::string to_lower(const std::string& text) {
  return OrEmpty([&] {
    std::string lower(text);
    // Works byte by byte under the C locale in force. The cast matters because tolower is
    // undefined for negative values other than EOF, which a plain char above 127 may be.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  });
}

// Not wrapped in OrEmpty, so an allocation failure reaches the caller. A Windows text such as
// "Access is denied." with a line break becomes "Access is denied (5)".
std::string system_error_text(int code) {
  std::string text = std::system_category().message(code);
  // Windows' texts end in a full stop and a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.'))
    text.pop_back();
  // Breaks left inside the text become spaces, which keeps the result on one line.
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text + " (" + std::to_string(code) + ")";
}

std::string to_upper(const std::string& text) {
  return OrEmpty([&] {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  });
}

std::string random_text(size_t count) {
  return OrEmpty([&] {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::string text(count, '\0');
    for (char& c : text) {
      c = kRandomAlphabet[static_cast<size_t>(std::rand()) % kRandomAlphabetSize];
    }
    return text;
  });
}

// Returns what lies between the first start and the next end after it: "a[b]c" with "[" and "]"
// gives "b". A null end takes the rest of the text, while an end that is not found gives "".
std::wstring text_between(const std::wstring& text, const wchar_t* start, const wchar_t* end) {
  if (start == nullptr) return std::wstring();
  return OrEmpty([&] {
    const size_t found = text.find(start);
    if (found == std::wstring::npos) return std::wstring();
    const size_t from = found + std::wcslen(start);
    if (end == nullptr) return text.substr(from);
    const size_t to = text.find(end, from);
    if (to == std::wstring::npos) return std::wstring();
    return text.substr(from, to - from);
  });
}

// Writes whole pairs only and no terminator: with room for 5 characters, 4 bytes yield 2 pairs and
// a return value of 4.
size_t hex_encode(char* out, size_t out_size, const unsigned char* bytes, size_t count) {
  if (out == nullptr || bytes == nullptr) return 0;
  const size_t whole = std::min(count, out_size / 2);
  for (size_t i = 0; i < whole; ++i) {
    // Read before writing: EncryptToHex encodes a buffer's second half into the whole buffer.
    const unsigned char byte = bytes[i];
    out[2 * i] = kUpperHexDigits[byte >> 4];
    out[2 * i + 1] = kUpperHexDigits[byte & 0x0F];
  }
  return whole * 2;
}

size_t hex_decode(unsigned char* out, size_t out_size, const char* hex, size_t length) {
  if (out == nullptr || hex == nullptr) return 0;
  size_t written = 0;
  size_t at = 0;
  while (at < length && written < out_size) {
    while (at < length && hex[at] == ' ') ++at;
    if (at == length) break;
    const unsigned char high = NibbleValue(hex[at++]);
    // A lone last digit is the high half of its byte: "ABC" decodes to AB and C0. Spaces are
    // skipped only in front of a pair.
    const unsigned char low = at < length ? NibbleValue(hex[at++]) : 0;
    out[written++] = static_cast<unsigned char>(high << 4 | low);
  }
  return written;
}

// Encrypts and decrypts alike, since it XORs with a key stream. Each input byte is read before its
// output byte is written, so out may be the same buffer as in.
size_t rc4_crypt(unsigned char* out, size_t out_size, const unsigned char* in, size_t count,
                 const unsigned char* key, size_t key_length) {
  if (out == nullptr || in == nullptr || key == nullptr || count == 0 || key_length == 0 ||
      out_size < count)
    return 0;
  unsigned char state[256];
  for (int i = 0; i < 256; ++i) state[i] = static_cast<unsigned char>(i);
  // A running key index instead of i % key_length: the division dominated short texts.
  unsigned char j = 0;
  // A short key repeats over the 256 steps; of a longer one only the first 256 bytes count.
  for (size_t i = 0, k = 0; i < 256; ++i) {
    j = static_cast<unsigned char>(j + state[i] + key[k]);
    std::swap(state[i], state[j]);
    if (++k == key_length) k = 0;
  }
  unsigned char x = 0;
  unsigned char y = 0;
  for (size_t n = 0; n < count; ++n) {
    x = static_cast<unsigned char>(x + 1);
    y = static_cast<unsigned char>(y + state[x]);
    std::swap(state[x], state[y]);
    // The cast wraps the sum, which can reach 510, back into the table's range.
    out[n] = in[n] ^ state[static_cast<unsigned char>(state[x] + state[y])];
  }
  return count;
}

std::string EncryptToHex(const void* bytes, size_t count, const char* key, size_t key_length) {
  // The upper bound keeps 2 * count from overflowing.
  if (bytes == nullptr || count == 0 || count > SIZE_MAX / 2) return std::string();
  return OrEmpty([&] {
    std::string buffer(2 * count, '\0');
    auto* second_half = reinterpret_cast<unsigned char*>(&buffer[count]);
    if (rc4_crypt(second_half, count, static_cast<const unsigned char*>(bytes), count,
                  reinterpret_cast<const unsigned char*>(key), key_length) == 0)
      return std::string();
    // Encoding within one buffer works because writing never overtakes reading: byte i is read at
    // count + i and written to 2i and 2i + 1. With 3 bytes, the last is read at 5 and then fills 4
    // and 5.
    hex_encode(&buffer[0], buffer.size(), second_half, count);
    return buffer;
  });
}

std::string DecryptFromHex(const char* hex, size_t length, const char* key, size_t key_length) {
  if (hex == nullptr || length == 0 || key == nullptr || key_length == 0) return std::string();
  return OrEmpty([&] {
    std::string buffer(length / 2 + 1, '\0');  // room for every pair and a lone last digit
    auto* bytes = reinterpret_cast<unsigned char*>(&buffer[0]);
    const size_t decoded = hex_decode(bytes, buffer.size(), hex, length);
    if (decoded == 0) return std::string();
    // Decrypts in place. The result needs no check, as the key and the count were tested above.
    rc4_crypt(bytes, decoded, bytes, decoded, reinterpret_cast<const unsigned char*>(key),
              key_length);
    // Spaces and the spare byte leave the buffer too long: "4A 4B" has 5 characters, gets 3 bytes
    // of room and decodes to 2.
    buffer.resize(decoded);
    return buffer;
  });
}

std::string base64_decode(const std::string& text, bool single_line) {
  return OrEmpty([&] {
    std::string clean;
    size_t padding = 0;
    if (!CleanBase64(text, single_line, &clean, &padding) || clean.empty()) return std::string();
    // Each group of 4 stands for 3 bytes, less one per '=': "TWE=" gives 3 - 1 = 2.
    const size_t expected = clean.size() / 4 * 3 - padding;
    if (single_line) return DecodeWithBio(clean, true, expected);
    // The text is broken into lines afresh, so the line lengths of the input do not matter.
    return DecodeWithBio(AsBase64Lines(clean), false, expected);
  });
}

}  // namespace kd_common
