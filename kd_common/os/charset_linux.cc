// Charset conversion through glibc's iconv; wide text is iconv's "WCHAR_T" (UCS-4, host order).
#include "kd_common/os/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kd_common {
namespace os {
namespace {

constexpr char kWideCharset[] = "WCHAR_T";
constexpr char kCLocaleCodeset[] = "ANSI_X3.4-1968";
constexpr wchar_t kReplacementCharacter = 0xFFFD;

// True for a Unicode scalar value; glibc's iconv passes values above U+10FFFF through UTF-8.
bool IsCharacter(wchar_t c) {
  const uint32_t value = static_cast<uint32_t>(c);
  return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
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
    for (;;) {
      const size_t used = out->size();
      const size_t room = 32 + (in_left != nullptr ? *in_left * 2 : 0);
      out->resize(used + room);
      char* out_ptr = &(*out)[used];
      size_t out_left = room;
      const size_t result = iconv(cd_, const_cast<char**>(in), in_left, &out_ptr, &out_left);
      const int error = result == static_cast<size_t>(-1) ? errno : 0;
      out->resize(used + room - out_left);
      if (error != E2BIG) return error;
    }
  }

 private:
  iconv_t cd_;
};

void AppendWide(std::string* units, wchar_t c) {
  units->append(reinterpret_cast<const char*>(&c), sizeof(c));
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

}  // namespace

std::string locale_charset() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, kCLocaleCodeset) == 0)
    return "UTF-8";
  return codeset;
}

bool charset_to_wide(const std::string& charset, const char* bytes, size_t count,
                     InvalidBytes invalid, std::wstring* out) {
  out->clear();
  Converter converter(kWideCharset, charset);
  if (!converter.ok()) return false;
  std::string units;  // the wchar_t values as bytes, copied out at the end
  const char* in = bytes;
  size_t left = bytes != nullptr ? count : 0;
  while (left > 0) {
    const int error = converter.Convert(&in, &left, &units);
    if (error == 0) break;
    if (invalid == InvalidBytes::kFail) return false;
    AppendWide(&units, kReplacementCharacter);
    if (error != EILSEQ) break;  // EINVAL: the input ends inside a sequence
    ++in;
    --left;
  }
  out->resize(units.size() / sizeof(wchar_t));
  if (!out->empty()) std::memcpy(&(*out)[0], units.data(), out->size() * sizeof(wchar_t));
  for (wchar_t& c : *out) {
    if (IsCharacter(c)) continue;
    if (invalid == InvalidBytes::kFail) {
      out->clear();
      return false;
    }
    c = kReplacementCharacter;
  }
  return true;
}

bool wide_to_charset(const std::string& charset, const wchar_t* text, size_t count,
                     wchar_t replacement, std::string* out) {
  out->clear();
  Converter converter(charset, kWideCharset);
  if (!converter.ok()) return false;
  if (text == nullptr) count = 0;
  size_t begin = 0;
  while (begin < count) {
    size_t end = begin;
    while (end < count && IsCharacter(text[end])) ++end;
    EncodeRun(&converter, text + begin, end - begin, replacement, out);
    if (end == count) break;
    AppendReplacement(&converter, replacement, out);  // a surrogate or a value past U+10FFFF
    begin = end + 1;
  }
  converter.Convert(nullptr, nullptr, out);
  return true;
}

}  // namespace os
}  // namespace kd_common
