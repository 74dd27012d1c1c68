#include "kd_common/other/log_format.h"

#include <cstring>

#include "kd_common/text.h"

namespace kd_common {
namespace log_format {
namespace {

// Every level text a line may carry (see log_level_text).
const char* const kLevelTexts[] = {"ALL",   " INFO", "DEBUG", " WARN",
                                   "ERROR", "FATAL", " OFF ", "NO_LEVEL"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Reads the fixed parts of a header left to right; every step fails once one has failed.
class Cursor {
 public:
  Cursor(const std::string& text, size_t pos) : text_(text), pos_(pos) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }

  Cursor& Literal(const char* literal) {
    const size_t n = std::strlen(literal);
    ok_ = ok_ && text_.compare(pos_, n, literal) == 0;
    if (ok_) pos_ += n;
    return *this;
  }
  Cursor& Digits(size_t count) {
    for (size_t i = 0; ok_ && i < count; ++i) ok_ = pos_ < text_.size() && is_digit(text_[pos_++]);
    return *this;
  }
  // printf's "%Nd"/"%Nld": blanks, an optional minus, at least one digit, at least width chars.
  Cursor& PaddedNumber(size_t width) {
    const size_t start = pos_;
    while (ok_ && pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    if (ok_ && pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    const size_t digits = pos_;
    while (ok_ && pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    ok_ = ok_ && pos_ > digits && pos_ - start >= width;
    return *this;
  }
  Cursor& LevelText() {
    if (!ok_) return *this;
    for (const char* level : kLevelTexts) {
      if (Cursor(text_, pos_).Literal(level).Literal("][").ok()) return Literal(level);
    }
    ok_ = false;
    return *this;
  }

 private:
  const std::string& text_;
  size_t pos_;
  bool ok_ = true;
};

// The header from the level on, after "[name][" ending at pos; its end or npos.
size_t header_end_after_name(const std::string& text, size_t pos, bool whole) {
  Cursor cursor(text, pos);
  cursor.LevelText()
      .Literal("][")
      .Digits(4).Literal("/").Digits(2).Literal("/").Digits(2).Literal(" ")
      .Digits(2).Literal(":").Digits(2).Literal(":").Digits(2).Literal(".").Digits(3)
      .Literal("][tid")
      .PaddedNumber(7)
      .Literal("][");
  if (!cursor.ok()) return std::string::npos;
  // The source is a bare file name; the function name may hold brackets (operator[]), so the
  // line number is the first "][<number>]" after it that ends the header.
  const size_t source_end = text.find("][", cursor.pos());
  if (source_end == std::string::npos) return std::string::npos;
  for (size_t at = text.find("][", source_end + 2); at != std::string::npos;
       at = text.find("][", at + 1)) {
    Cursor line(text, at);
    line.Literal("][").PaddedNumber(1).Literal("]");
    if (!line.ok()) continue;
    const size_t end = line.pos();
    if (whole ? end == text.size() : end < text.size() && text[end] == ' ') return end;
  }
  return std::string::npos;
}

}  // namespace

std::string source_file_name(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string line_header(const std::string& name, const char* level_text, const LogStamp& stamp,
                        const std::string& source, const std::string& function, int line) {
  return format_text("[%s][%s][%04d/%02d/%02d %02d:%02d:%02d.%03ld][tid%7ld][%s][%s][%d]",
                     name.c_str(), level_text, stamp.year, stamp.month, stamp.day, stamp.hour,
                     stamp.minute, stamp.second, stamp.millisecond, stamp.thread_id,
                     source.c_str(), function.c_str(), line);
}

std::string scramble(const std::string& text, const std::string& key) {
  if (text.empty()) return std::string();
  return EncryptToHex(text.data(), text.size(), key.data(), key.size());
}

bool unscramble(const std::string& hex, const std::string& key, std::string* text) {
  text->clear();
  if (hex.size() % 2 != 0) return false;
  for (char c : hex) {
    if (!is_hex_digit(c)) return false;
  }
  if (hex.empty()) return true;
  *text = DecryptFromHex(hex.data(), hex.size(), key.data(), key.size());
  return !text->empty();
}

size_t header_length(const std::string& text, bool whole) {
  if (text.empty() || text[0] != '[') return std::string::npos;
  // The name is free text; the first "][" followed by a whole header ends it.
  for (size_t at = text.find("][", 1); at != std::string::npos; at = text.find("][", at + 1)) {
    const size_t end = header_end_after_name(text, at + 2, whole);
    if (end != std::string::npos) return end;
  }
  return std::string::npos;
}

LineKind decode_line(const std::string& line, const std::string& key, std::string* clear) {
  clear->clear();
  std::string text = line;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (header_length(text, false) != std::string::npos) {
    *clear = text;
    return LineKind::kClear;
  }
  const size_t dash = text.find('-');
  if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) {
    return LineKind::kUndecodable;
  }
  std::string header;
  std::string message;
  if (!unscramble(text.substr(0, dash), key, &header) ||
      !unscramble(text.substr(dash + 1), key, &message) ||
      header_length(header, true) != header.size()) {
    return LineKind::kUndecodable;
  }
  *clear = header + " " + message;
  return LineKind::kScrambled;
}

}  // namespace log_format
}  // namespace kd_common
