// Charset conversion through the system's code pages (MultiByteToWideChar, WideCharToMultiByte);
// wide text is UTF-16 here, so a character past U+FFFF is a surrogate pair.
#include "kd_common/os/charset.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kd_common {
namespace os {
namespace {

constexpr UINT kUtf8CodePage = 65001;
constexpr UINT kUtf7CodePage = 65000;
constexpr UINT kGb18030CodePage = 54936;
constexpr wchar_t kReplacementCharacter = 0xFFFD;
// A bad byte b >= 0x80 stands in wide text as the lone low surrogate U+DC00 + b.
constexpr uint32_t kEscapeBase = 0xDC00;
constexpr uint32_t kFirstEscape = kEscapeBase + 0x80;
constexpr uint32_t kLastEscape = kEscapeBase + 0xFF;
// Text that holds bad bytes is converted in blocks of whole characters where it can and only
// the blocks with a bad byte character by character, so a bad byte costs the same however
// much text surrounds it.
constexpr size_t kBlockBytes = 4096;
constexpr size_t kBlockUnits = 4096;
// Bytes that continue a cut sequence into a whole character in the common multi-byte code
// pages; trying them tells a sequence cut by the end of the input from an invalid one.
constexpr unsigned char kContinuations[] = {0x80, 0x90, 0xA0};

// Charset names as the C library and iconv know them, and the code pages that read them.
struct NamedCodePage {
  const char* name;
  UINT code_page;
};
constexpr NamedCodePage kNamedCodePages[] = {
    {"UTF-8", kUtf8CodePage}, {"UTF8", kUtf8CodePage},   {"UTF-7", kUtf7CodePage},
    {"ANSI_X3.4-1968", 20127}, {"ASCII", 20127},         {"US-ASCII", 20127},
    {"GBK", 936},              {"GB2312", 936},          {"EUC-CN", 936},
    {"GB18030", kGb18030CodePage},        {"BIG5", 950},            {"SHIFT_JIS", 932},
    {"SJIS", 932},             {"EUC-KR", 949},          {"EUC-JP", 20932},
    {"ISO-2022-JP", 50220},    {"KOI8-R", 20866},        {"KOI8-U", 21866},
    {"LATIN1", 28591},
};
// Prefixes followed by the code page's number.
constexpr const char* kNumberedPrefixes[] = {"CP", "WINDOWS-", "IBM"};

// Code pages in which every byte below 0x80 is that ASCII character: the Windows ANSI code
// pages, UTF-8, ASCII itself and GB18030.
constexpr UINT kAsciiCompatibleCodePages[] = {874,  932,  936,  949,  950,  1250,  1251,
                                              1252, 1253, 1254, 1255, 1256, 1257,  1258,
                                              20127, kUtf8CodePage, kGb18030CodePage};
const char* const kAsciiCompatibleNames[] = {
    "UTF-8", "UTF8",   "ANSI_X3.4-1968", "ASCII", "US-ASCII", "GB18030", "GBK",
    "GB2312", "EUC-CN", "BIG5",          "EUC-KR", "EUC-JP",  "CP936",   "CP1252"};

bool SameName(const std::string& a, const char* b) { return _stricmp(a.c_str(), b) == 0; }

bool StartsWithName(const std::string& text, const char* prefix, size_t* rest) {
  const size_t length = std::strlen(prefix);
  if (text.size() <= length || _strnicmp(text.c_str(), prefix, length) != 0) return false;
  *rest = length;
  return true;
}

// Digits only, at most five of them (no code page is larger).
bool ParseCodePageNumber(const std::string& text, size_t from, UINT* number) {
  if (from >= text.size() || text.size() - from > 5) return false;
  UINT value = 0;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<UINT>(text[i] - '0');
  }
  *number = value;
  return value != 0;
}

// The code page that reads `charset`, when the system has it installed.
bool CodePageOf(const std::string& charset, UINT* code_page) {
  UINT found = 0;
  for (const NamedCodePage& named : kNamedCodePages)
    if (SameName(charset, named.name)) found = named.code_page;
  size_t rest = 0;
  UINT number = 0;
  if (found == 0 && StartsWithName(charset, "ISO-8859-", &rest) &&
      ParseCodePageNumber(charset, rest, &number) && number <= 16)
    found = 28590 + number;
  for (const char* prefix : kNumberedPrefixes)
    if (found == 0 && StartsWithName(charset, prefix, &rest) &&
        ParseCodePageNumber(charset, rest, &number))
      found = number;
  if (found == 0 || !IsValidCodePage(found)) return false;
  *code_page = found;
  return true;
}

// Code pages whose conversions take no flags at all (and so cannot report invalid input).
bool TakesNoFlags(UINT code_page) {
  return code_page == 42 || code_page == kUtf7CodePage ||
         (code_page >= 50220 && code_page <= 50229) ||
         (code_page >= 57002 && code_page <= 57011);
}

bool IsEscapedByte(wchar_t c) {
  const uint32_t value = static_cast<uint32_t>(c);
  return value >= kFirstEscape && value <= kLastEscape;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// True when every surrogate in the units stands in a pair.
bool IsValidUtf16(const wchar_t* units, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (IsHighSurrogate(units[i]) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(units[i]) || IsLowSurrogate(units[i])) {
      return false;
    }
  }
  return true;
}

template <typename Char>
bool AllAscii(const Char* text, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (static_cast<uint32_t>(text[i]) >= 0x80) return false;
  return true;
}

bool IsAsciiCompatible(const std::string& charset) {
  size_t rest = 0;
  if (StartsWithName(charset, "ISO-8859-", &rest)) return true;
  for (const char* name : kAsciiCompatibleNames)
    if (SameName(charset, name)) return true;
  UINT code_page = 0;
  if (!CodePageOf(charset, &code_page)) return false;
  return std::find(std::begin(kAsciiCompatibleCodePages), std::end(kAsciiCompatibleCodePages),
                   code_page) != std::end(kAsciiCompatibleCodePages);
}

class Decoder {
 public:
  explicit Decoder(UINT code_page) : code_page_(code_page) {
    strict_ = !TakesNoFlags(code_page);
    CPINFO info;
    max_char_bytes_ = GetCPInfo(code_page, &info) && info.MaxCharSize > 0
                          ? static_cast<size_t>(info.MaxCharSize)
                          : 4;
  }

  size_t max_char_bytes() const { return max_char_bytes_; }

  // Appends the units of count bytes that are whole, valid characters; false (nothing appended)
  // when they are not. A code page that cannot report invalid input takes whatever it gets.
  bool Whole(const char* bytes, size_t count, std::wstring* out) const {
    if (count == 0) return true;
    if (count > INT_MAX / 2) return false;
    const DWORD flags = strict_ ? MB_ERR_INVALID_CHARS : 0;
    const int in = static_cast<int>(count);
    const int length = MultiByteToWideChar(code_page_, flags, bytes, in, nullptr, 0);
    if (length <= 0) return false;
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(length));
    if (MultiByteToWideChar(code_page_, flags, bytes, in, &(*out)[at], length) != length ||
        !IsValidUtf16(out->data() + at, static_cast<size_t>(length))) {
      out->resize(at);
      return false;
    }
    return true;
  }

  // The length of the one character at the start of the bytes, appended to out; 0 when no
  // character starts there.
  size_t One(const char* bytes, size_t left, std::wstring* out) const {
    const size_t longest = std::min(left, max_char_bytes_);
    for (size_t n = 1; n <= longest; ++n)
      if (Whole(bytes, n, out)) return n;
    return 0;
  }

  // True when the bytes (fewer than a character's longest sequence) start a character that
  // more bytes would complete.
  bool IsCutCharacter(const char* bytes, size_t count) const {
    if (count == 0 || count >= max_char_bytes_) return false;
    for (const unsigned char filler : kContinuations) {
      std::string completed(bytes, count);
      std::wstring ignored;
      for (size_t n = count; n < max_char_bytes_; ++n) {
        completed.push_back(static_cast<char>(filler));
        if (Whole(completed.data(), completed.size(), &ignored)) return true;
      }
    }
    return false;
  }

 private:
  UINT code_page_;
  bool strict_ = true;
  size_t max_char_bytes_ = 4;
};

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

// Decodes character by character from the start of the bytes until at least `stop` of them are
// consumed (a character may reach past it): an invalid byte is passed over on its own, a
// sequence cut by the end of the input as a whole. Returns the bytes consumed.
size_t DecodeByCharacter(const Decoder& decoder, const char* bytes, size_t count, size_t stop,
                         InvalidBytes invalid, std::wstring* out) {
  size_t at = 0;
  while (at < stop) {
    const size_t n = decoder.One(bytes + at, count - at, out);
    if (n > 0) {
      at += n;
      continue;
    }
    if (decoder.IsCutCharacter(bytes + at, count - at)) {
      AppendBadBytes(bytes + at, count - at, invalid, out);
      return count;
    }
    AppendBadBytes(bytes + at, 1, invalid, out);
    ++at;
  }
  return at;
}

void DecodeLeniently(const Decoder& decoder, const char* bytes, size_t count,
                     InvalidBytes invalid, std::wstring* out) {
  const size_t cut_room = decoder.max_char_bytes() - 1;
  size_t at = 0;
  while (at < count) {
    const size_t left = count - at;
    if (left > kBlockBytes + cut_room) {
      // A block may end inside a character: one of the next few ends lies on its boundary.
      bool whole = false;
      for (size_t n = kBlockBytes; !whole && n <= kBlockBytes + cut_room; ++n) {
        if (decoder.Whole(bytes + at, n, out)) {
          at += n;
          whole = true;
        }
      }
      if (whole) continue;
    }
    at += DecodeByCharacter(decoder, bytes + at, left, std::min(left, kBlockBytes), invalid, out);
  }
}

// Encodes through one code page; characters it lacks become the replacement.
class Encoder {
 public:
  Encoder(UINT code_page, wchar_t replacement) : code_page_(code_page) {
    // UTF-8 and UTF-7 encode every character; they take neither flags nor default characters.
    reports_default_ = code_page != kUtf8CodePage && code_page != kUtf7CodePage;
    // GB18030 too encodes every character and refuses the flag.
    flags_ = reports_default_ && !TakesNoFlags(code_page) && code_page != kGb18030CodePage
                 ? WC_NO_BEST_FIT_CHARS
                 : 0;
    const wchar_t units[1] = {replacement};
    if (IsValidUtf16(units, 1) && !Convert(units, 1, &replacement_)) replacement_.clear();
    if (replacement_.empty()) replacement_ = "?";
  }

  // Appends a run of valid UTF-16 (pairs whole).
  void Run(const wchar_t* text, size_t count, std::string* out) const {
    size_t at = 0;
    while (at < count) {
      size_t n = std::min(count - at, kBlockUnits);
      if (at + n < count && IsHighSurrogate(text[at + n - 1])) --n;  // keep the pair together
      if (!Convert(text + at, n, out)) ByCharacter(text + at, n, out);
      at += n;
    }
  }

  void AppendReplacement(std::string* out) const { out->append(replacement_); }

 private:
  // Appends the encoded units; false (nothing appended) when one of them has no encoding.
  bool Convert(const wchar_t* text, size_t count, std::string* out) const {
    if (count == 0) return true;
    if (count > INT_MAX / 4) return false;
    const int in = static_cast<int>(count);
    BOOL used_default = FALSE;
    BOOL* used = reports_default_ ? &used_default : nullptr;
    const int length =
        WideCharToMultiByte(code_page_, flags_, text, in, nullptr, 0, nullptr, used);
    if (length <= 0 || used_default) return false;
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(length));
    if (WideCharToMultiByte(code_page_, flags_, text, in, &(*out)[at], length, nullptr, used) !=
            length ||
        used_default) {
      out->resize(at);
      return false;
    }
    return true;
  }

  void ByCharacter(const wchar_t* text, size_t count, std::string* out) const {
    for (size_t i = 0; i < count;) {
      const size_t n = IsHighSurrogate(text[i]) && i + 1 < count ? 2 : 1;
      if (!Convert(text + i, n, out)) out->append(replacement_);
      i += n;
    }
  }

  UINT code_page_;
  bool reports_default_ = true;
  DWORD flags_ = 0;
  std::string replacement_;
};

}  // namespace

bool is_ascii_compatible(const std::string& charset) { return IsAsciiCompatible(charset); }

std::string locale_charset() {
  const UINT code_page = GetACP();
  if (code_page == kUtf8CodePage) return "UTF-8";
  return "CP" + std::to_string(code_page);
}

bool charset_to_wide(const std::string& charset, const char* bytes, size_t count,
                     InvalidBytes invalid, std::wstring* out) {
  out->clear();
  if (bytes == nullptr) count = 0;
  if (AllAscii(bytes, count) && IsAsciiCompatible(charset)) {
    out->assign(bytes, bytes + count);
    return true;
  }
  UINT code_page = 0;
  if (!CodePageOf(charset, &code_page)) return false;
  const Decoder decoder(code_page);
  // Valid text, by far the most common input, takes one call.
  if (count <= INT_MAX / 2 && decoder.Whole(bytes, count, out)) return true;
  out->clear();
  if (invalid == InvalidBytes::kFail) return false;
  out->reserve(count);  // a byte rarely gives more than one unit
  DecodeLeniently(decoder, bytes, count, invalid, out);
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
  UINT code_page = 0;
  if (!CodePageOf(charset, &code_page)) return false;
  const Encoder encoder(code_page, replacement);
  size_t begin = 0;
  while (begin < count) {
    // A run of valid UTF-16, up to the first unit that stands outside a pair.
    size_t end = begin;
    while (end < count) {
      if (IsHighSurrogate(text[end]) && end + 1 < count && IsLowSurrogate(text[end + 1])) {
        end += 2;
      } else if (IsHighSurrogate(text[end]) || IsLowSurrogate(text[end])) {
        break;
      } else {
        ++end;
      }
    }
    encoder.Run(text + begin, end - begin, out);
    if (end == count) break;
    if (escaped == EscapedBytes::kRestore && IsEscapedByte(text[end])) {
      out->push_back(static_cast<char>(static_cast<uint32_t>(text[end]) - kEscapeBase));
    } else {
      encoder.AppendReplacement(out);  // a lone surrogate is no character
    }
    begin = end + 1;
  }
  return true;
}

}  // namespace os
}  // namespace kd_common
