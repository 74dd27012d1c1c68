#include "escape.h"

#include <cstdint>

namespace vela_logcat {
namespace {

const char kHex[] = "0123456789abcdef";

void append_byte_escape(unsigned char byte, std::string* out) {
  out->append("\\x");
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 0xF]);
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence of two or more bytes at text[0], or 0 when the
// bytes there form none (overlong forms, surrogates and values past U+10FFFF included).
size_t sequence_length(const unsigned char* text, size_t size) {
  const unsigned char lead = text[0];
  size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, which rules out the bad forms
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (size < length || text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!is_continuation(text[i])) return 0;
  }
  return length;
}

}  // namespace

void append_escaped(const char* text, size_t size, std::string* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t plain_start = 0;  // runs of bytes kept as they are go out in one append
  size_t i = 0;
  auto flush_plain = [&] { out->append(text + plain_start, i - plain_start); };
  while (i < size) {
    const unsigned char byte = bytes[i];
    if (byte >= 0x20 && byte < 0x7F) {
      ++i;
      continue;
    }
    if (byte == '\t') {
      ++i;
      continue;
    }
    if (byte < 0x80) {  // C0 controls and DEL
      flush_plain();
      append_byte_escape(byte, out);
      plain_start = ++i;
      continue;
    }
    const size_t length = sequence_length(bytes + i, size - i);
    if (length == 0) {
      flush_plain();
      append_byte_escape(byte, out);
      plain_start = ++i;
      continue;
    }
    if (length == 2 && byte == 0xC2 && bytes[i + 1] < 0xA0) {  // C1: U+0080 to U+009F
      flush_plain();
      out->append("\\u00");
      out->push_back(kHex[bytes[i + 1] >> 4]);
      out->push_back(kHex[bytes[i + 1] & 0xF]);
      plain_start = i += 2;
      continue;
    }
    i += length;
  }
  flush_plain();
}

}  // namespace vela_logcat
