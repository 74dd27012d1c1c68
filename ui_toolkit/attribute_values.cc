/*
 * Turns the text of layout attributes into numbers, rectangles, sizes, colours, flags and
 * name/value pairs. Integer parsing is the base: the list parser splits at commas and hands each
 * field to it, and rectangles and sizes are lists of four and two. Scalar and list parsers build
 * their result in locals and store it once the whole text has passed. The functions share no state
 * and may be called in any order.
 */
#include "ui_toolkit/attribute_values.h"

#include "ui_toolkit/canvas.h"

namespace ui {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

std::wstring Trimmed(const std::wstring& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

bool ParseLayoutInt(const std::wstring& text, int* value) {
  const std::wstring digits = Trimmed(text);
  size_t at = 0;
  bool negative = false;
  if (at < digits.size() && (digits[at] == L'-' || digits[at] == L'+')) {
    negative = digits[at] == L'-';
    ++at;
  }
  // Catches empty or blank text and a lone sign, which would otherwise read as 0.
  if (at == digits.size()) return false;
  long long number = 0;
  for (; at < digits.size(); ++at) {
    if (digits[at] < L'0' || digits[at] > L'9') return false;
    number = number * 10 + (digits[at] - L'0');
    // Checking after each digit keeps the running value at 10,000,009 or less, so a very long
    // digit string is refused before it can overflow.
    if (number > kMaxLayoutNumber) return false;
  }
  *value = static_cast<int>(negative ? -number : number);
  return true;
}

bool ParseIntList(const std::wstring& text, int* values, int count) {
  std::vector<int> parsed;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(L',', start);
    const size_t end = comma == std::wstring::npos ? text.size() : comma;
    int number = 0;
    // A field beyond count is refused before it is parsed, so "1,2," fails for a count of 2. An
    // empty field, as in "1,,2", fails in ParseLayoutInt.
    if (static_cast<int>(parsed.size()) == count ||
        !ParseLayoutInt(text.substr(start, end - start), &number))
      return false;
    parsed.push_back(number);
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  if (static_cast<int>(parsed.size()) != count) return false;
  for (int i = 0; i < count; ++i) values[i] = parsed[static_cast<size_t>(i)];
  return true;
}

bool ParseRect(const std::wstring& text, Rect* rect) {
  int v[4];
  if (!ParseIntList(text, v, 4)) return false;
  *rect = Rect{v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseSize(const std::wstring& text, Size* size) {
  int v[2];
  if (!ParseIntList(text, v, 2)) return false;
  *size = Size{v[0], v[1]};
  return true;
}

bool ParseBool(const std::wstring& text, bool* value) {
  if (text == L"true") {
    *value = true;
  } else if (text == L"false") {
    *value = false;
  } else {
    return false;
  }
  return true;
}

bool ParseColor(const std::wstring& text, uint32_t* argb) {
  const std::wstring hex = Trimmed(text);
  // The lengths include the '#', leaving six or eight digits, which fit in 32 bits. "#FF8000"
  // becomes 0xFFFF8000.
  if (hex.empty() || hex[0] != L'#' || (hex.size() != 7 && hex.size() != 9)) return false;
  uint32_t color = 0;
  for (size_t i = 1; i < hex.size(); ++i) {
    const int digit = HexDigit(hex[i]);
    if (digit < 0) return false;
    color = color << 4 | static_cast<uint32_t>(digit);
  }
  *argb = hex.size() == 7 ? 0xFF000000u | color : color;
  return true;
}

// A lone "vcenter" puts the text in the middle both ways, as a percentage across a badge
// wants it; "left" or "right" beside it keep the text at that side.
unsigned ParseAlign(const std::wstring& text) {
  unsigned align = kAlignLeft;
  bool horizontal_given = false;
  bool vcenter = false;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (IsBlank(text[at]) || text[at] == L',')) ++at;
    size_t end = at;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != L',') ++end;
    const std::wstring word = text.substr(at, end - at);
    // Bits 1 and 2 hold the horizontal choice and bits 4 and 8 the vertical one. Each word clears
    // its own axis before setting it, so the last word per axis wins: "left,right,vcenter" gives 2
    // | 4 = 6.
    if (word == L"center") align = (align & ~3u) | kAlignCenter;
    if (word == L"right") align = (align & ~3u) | kAlignRight;
    if (word == L"left") align &= ~3u;
    if (word == L"vcenter") align = (align & ~12u) | kAlignVCenter;
    if (word == L"bottom") align = (align & ~12u) | kAlignBottom;
    if (word == L"top") align &= ~12u;
    if (word == L"center" || word == L"right" || word == L"left") horizontal_given = true;
    if (word == L"vcenter") vcenter = true;
    at = end;
  }
  if (vcenter && !horizontal_given) align = (align & ~3u) | kAlignCenter;
  return align;
}

bool ParseAttributeList(const std::wstring& text, AttributeList* list) {
  size_t at = 0;
  while (true) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at == text.size()) return true;
    const size_t equals = text.find(L'=', at);
    // Also makes sure that a character follows the '=', since the next lines read it as the quote.
    if (equals == std::wstring::npos || equals + 1 >= text.size()) return false;
    const std::wstring name = Trimmed(text.substr(at, equals - at));
    const wchar_t quote = text[equals + 1];
    if (name.empty() || (quote != L'"' && quote != L'\'')) return false;
    const size_t close = text.find(quote, equals + 2);
    if (close == std::wstring::npos) return false;
    // The value is kept as written, blanks included. For a="1" the '=' is at 1 and the closing
    // quote at 4, so one character is taken from position 3.
    list->emplace_back(name, text.substr(equals + 2, close - equals - 2));
    at = close + 1;
  }
}

}  // namespace ui
