// Charset conversion through glibc's iconv; wide text is iconv's "WCHAR_T" (UCS-4, host order).
#include "kd_common/os/charset.h"

#include <strings.h>

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kd_common {
namespace os {
namespace {

constexpr char kWideCharset[] = "WCHAR_T";
constexpr char kCLocaleCodeset[] = "ANSI_X3.4-1968";
constexpr wchar_t kReplacementCharacter = 0xFFFD;
// A bad byte b >= 0x80 stands in wide text as U+DC00 + b.
constexpr uint32_t kEscapeBase = 0xDC00;
constexpr uint32_t kFirstEscape = kEscapeBase + 0x80;
constexpr uint32_t kLastEscape = kEscapeBase + 0xFF;
// iconv writes through a buffer of this size: a stop costs no more than the output it made, so
// a bad character costs the same however much text follows it.
constexpr size_t kChunkBytes = 16384;
// iconv is handed at most this much input per call, so that the work of one call stays bounded
// however much input is left (sanitizers, for one, check the whole range handed to each call).
constexpr size_t kInputWindow = 4096;
// Input that surely holds one character's sequence, with shift sequences before it.
constexpr size_t kCharacterWindow = 16;
// Room for a sequence that decodes to several code points at once (a base and its accents).
constexpr size_t kMostCodePointsAtOnce = 8;

// True for a Unicode scalar value; glibc's iconv passes values above U+10FFFF through UTF-8.
bool IsCharacter(wchar_t c) {
  const uint32_t value = static_cast<uint32_t>(c);
  return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

bool IsEscapedByte(wchar_t c) {
  const uint32_t value = static_cast<uint32_t>(c);
  return value >= kFirstEscape && value <= kLastEscape;
}

// One iconv descriptor; it carries the shift state of stateful charsets between calls.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of the input as it can, appending to out and advancing *in / *in_left.
  // Returns 0 when all of it was converted, else the errno of the stop (EILSEQ, EINVAL).
  // A null `in` writes the sequence that returns a stateful charset to its initial state.
  int Convert(const char** in, size_t* in_left, std::string* out) {
    if (in == nullptr) return ConvertWindow(nullptr, nullptr, out);
    while (*in_left > 0) {
      const size_t window = std::min(*in_left, kInputWindow);
      size_t window_left = window;
      const int error = ConvertWindow(in, &window_left, out);
      const bool progress = window_left < window;
      *in_left -= window - window_left;
      if (error == 0) continue;
      // A sequence cut by the window's end rather than the input's: read on with what follows.
      if (error == EINVAL && progress && *in_left > window_left) continue;
      return error;
    }
    return 0;
  }

  // Decodes into at most `room` code points, so that with a room of one the input consumed is
  // exactly the bytes of the one character written. Returns 0 or the errno of the stop (E2BIG
  // also when the output is simply full); *written counts the code points. EINVAL means the
  // input itself ends inside a sequence.
  int Decode(const char** in, size_t* in_left, wchar_t* out, size_t room, size_t* written) {
    size_t window = std::min(*in_left, kCharacterWindow);
    for (;;) {
      size_t window_left = window;
      char* out_ptr = reinterpret_cast<char*>(out);
      size_t out_left = room * sizeof(wchar_t);
      const int error = Call(in, &window_left, &out_ptr, &out_left);
      const bool progress = window_left < window;
      *in_left -= window - window_left;
      *written = room - out_left / sizeof(wchar_t);
      if (error != EINVAL || *in_left == window_left) return error;
      // The window, not the input, ended inside a sequence: the caller comes again, or a
      // sequence longer than the window gets all of the input.
      if (progress || *written > 0) return 0;
      window = *in_left;
    }
  }

 private:
  // One iconv call; 0 or the errno of its stop.
  int Call(const char** in, size_t* in_left, char** out, size_t* out_left) {
    const size_t result = iconv(cd_, const_cast<char**>(in), in_left, out, out_left);
    return result == static_cast<size_t>(-1) ? errno : 0;
  }

  // Convert for one window of input (or the reset sequence), through the output buffer.
  int ConvertWindow(const char** in, size_t* in_left, std::string* out) {
    char buffer[kChunkBytes];
    for (;;) {
      char* out_ptr = buffer;
      size_t out_left = sizeof(buffer);
      const int error = Call(in, in_left, &out_ptr, &out_left);
      out->append(buffer, sizeof(buffer) - out_left);
      if (error != E2BIG) return error;
    }
  }

  iconv_t cd_;
};

void AppendWideUnits(const std::string& units, std::wstring* out) {
  const size_t count = units.size() / sizeof(wchar_t);
  const size_t at = out->size();
  out->resize(at + count);
  if (count > 0) std::memcpy(&(*out)[at], units.data(), count * sizeof(wchar_t));
}

// Decodes the whole input in one go; false at the first bad sequence or value that is no
// character. Valid text, by far the most common input, takes only this road.
bool DecodeValid(Converter* converter, const char* bytes, size_t count, std::wstring* out) {
  std::string units;  // the wchar_t values as bytes
  const char* in = bytes;
  size_t left = count;
  if (left > 0 && converter->Convert(&in, &left, &units) != 0) return false;
  AppendWideUnits(units, out);
  for (const wchar_t c : *out)
    if (!IsCharacter(c)) return false;
  return true;
}

// What stands for `count` bytes that are no text: one U+FFFD, or an escape for each byte.
void AppendBadBytes(const char* bytes, size_t count, InvalidBytes invalid, std::wstring* out) {
  if (invalid != InvalidBytes::kEscape) {
    out->push_back(kReplacementCharacter);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    out->push_back(byte >= 0x80 ? static_cast<wchar_t>(kEscapeBase + byte)
                                : kReplacementCharacter);
  }
}

// Decodes character by character, so that every bad byte is known: an invalid byte is passed
// over on its own, an incomplete sequence at the end as a whole, and a value that is no
// character (glibc's UTF-8 reads some forms past U+10FFFF) with the bytes it came from.
void DecodeLeniently(Converter* converter, const char* bytes, size_t count, InvalidBytes invalid,
                     std::wstring* out) {
  const char* in = bytes;
  size_t left = count;
  wchar_t decoded[kMostCodePointsAtOnce];
  while (left > 0) {
    const char* start = in;
    size_t written = 0;
    int error = converter->Decode(&in, &left, decoded, 1, &written);
    if (written == 0 && error == E2BIG)
      error = converter->Decode(&in, &left, decoded, kMostCodePointsAtOnce, &written);
    if (written == 1 && !IsCharacter(decoded[0])) {
      AppendBadBytes(start, static_cast<size_t>(in - start), invalid, out);
      continue;
    }
    for (size_t i = 0; i < written; ++i)
      out->push_back(IsCharacter(decoded[i]) ? decoded[i] : kReplacementCharacter);
    if (written > 0 || error == 0) continue;
    if (error == EINVAL) {  // the input ends inside a sequence
      AppendBadBytes(in, left, invalid, out);
      break;
    }
    // EILSEQ, or a sequence that will not fit even the larger room: pass over one byte.
    AppendBadBytes(in, 1, invalid, out);
    ++in;
    --left;
  }
}

// Writes `replacement` in the converter's charset (keeping its shift state), else a plain "?".
void AppendReplacement(Converter* converter, wchar_t replacement, std::string* out) {
  const char* in = reinterpret_cast<const char*>(&replacement);
  size_t left = sizeof(replacement);
  if (!IsCharacter(replacement) || converter->Convert(&in, &left, out) != 0) out->push_back('?');
}

// Encodes a run of valid characters, replacing each one the charset lacks.
void EncodeRun(Converter* converter, const wchar_t* text, size_t count, wchar_t replacement,
               std::string* out) {
  const char* in = reinterpret_cast<const char*>(text);
  size_t left = count * sizeof(wchar_t);
  while (left >= sizeof(wchar_t)) {
    if (converter->Convert(&in, &left, out) == 0) break;
    // iconv stopped in front of the character it cannot encode.
    AppendReplacement(converter, replacement, out);
    in += sizeof(wchar_t);
    left -= sizeof(wchar_t);
  }
}

// Charsets in which every byte below 0x80 is that ASCII character, in any state: text of such
// bytes only converts without iconv (opening a converter costs more than most texts it
// converts).
const char* const kAsciiCompatible[] = {"UTF-8",  "UTF8",   "ANSI_X3.4-1968", "ASCII", "US-ASCII",
                                        "GB18030", "GBK",   "GB2312",         "EUC-CN", "BIG5",
                                        "EUC-KR",  "EUC-JP", "CP936",         "CP1252"};

bool IsAsciiCompatible(const std::string& charset) {
  if (strncasecmp(charset.c_str(), "ISO-8859-", 9) == 0) return true;
  for (const char* name : kAsciiCompatible)
    if (strcasecmp(charset.c_str(), name) == 0) return true;
  return false;
}

template <typename Char>
bool AllAscii(const Char* text, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (static_cast<uint32_t>(text[i]) >= 0x80) return false;
  return true;
}

}  // namespace

bool is_ascii_compatible(const std::string& charset) { return IsAsciiCompatible(charset); }

std::string locale_charset() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, kCLocaleCodeset) == 0)
    return "UTF-8";
  return codeset;
}

bool charset_to_wide(const std::string& charset, const char* bytes, size_t count,
                     InvalidBytes invalid, std::wstring* out) {
  out->clear();
  if (bytes == nullptr) count = 0;
  if (AllAscii(bytes, count) && IsAsciiCompatible(charset)) {
    out->assign(bytes, bytes + count);
    return true;
  }
  Converter converter(kWideCharset, charset);
  if (!converter.ok()) return false;
  if (bytes == nullptr) count = 0;
  if (DecodeValid(&converter, bytes, count, out)) return true;
  out->clear();
  if (invalid == InvalidBytes::kFail) return false;
  // Again from the start, in the initial shift state.
  Converter fresh(kWideCharset, charset);
  if (!fresh.ok()) return false;
  out->reserve(count);  // a byte rarely gives more than one code point
  DecodeLeniently(&fresh, bytes, count, invalid, out);
  return true;
}

bool wide_to_charset(const std::string& charset, const wchar_t* text, size_t count,
                     wchar_t replacement, std::string* out, EscapedBytes escaped) {
  out->clear();
  if (text == nullptr) count = 0;
  if (AllAscii(text, count) && IsAsciiCompatible(charset)) {
    out->assign(text, text + count);
    return true;
  }
  Converter converter(charset, kWideCharset);
  if (!converter.ok()) return false;
  if (text == nullptr) count = 0;
  size_t begin = 0;
  while (begin < count) {
    size_t end = begin;
    while (end < count && IsCharacter(text[end])) ++end;
    EncodeRun(&converter, text + begin, end - begin, replacement, out);
    if (end == count) break;
    if (escaped == EscapedBytes::kRestore && IsEscapedByte(text[end])) {
      // A byte of its own stands outside any shift sequence, where a reader starts.
      converter.Convert(nullptr, nullptr, out);
      out->push_back(static_cast<char>(static_cast<uint32_t>(text[end]) - kEscapeBase));
    } else {
      AppendReplacement(&converter, replacement, out);  // a surrogate or a value past U+10FFFF
    }
    begin = end + 1;
  }
  converter.Convert(nullptr, nullptr, out);
  return true;
}

}  // namespace os
}  // namespace kd_common
