/*
 * Turns the text of an image attribute into an ImageDescription. Text without an equals sign is a
 * path, trimmed at both ends; other text is scanned from left to right, and ApplyPair writes each
 * pair into the result. The scan ends at the first piece that lacks an equals sign or a quote, and
 * what was read before it is kept.
 */
#include "ui_toolkit/image_description.h"

#include "kd_common/text.h"
#include "ui_toolkit/attribute_values.h"

namespace ui {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

void ApplyPair(const std::wstring& key, const std::wstring& value, ImageDescription* image) {
  int number = 0;
  bool flag = false;
  if (key == L"file") {
    image->file = kd_common::wide_to_utf8(value);
  } else if (key == L"source") {
    ParseRect(value, &image->source);
  } else if (key == L"corner") {
    Rect corner;
    // Parsed into a local first, so a negative margin leaves the corner as it was.
    if (ParseRect(value, &corner) && corner.left >= 0 && corner.top >= 0 && corner.right >= 0 &&
        corner.bottom >= 0)
      image->corner = corner;
  } else if (key == L"fade") {
    if (ParseLayoutInt(value, &number) && number >= 0 && number <= 255)
      image->fade = static_cast<uint8_t>(number);
  } else if (key == L"auto_scale") {
    if (ParseBool(value, &flag)) image->auto_scale = flag;
  } else if (key == L"dest") {
    if (ParseRect(value, &image->dest)) image->has_dest = true;
  }
  // gdiplus picks a drawing library on Windows; there is one canvas here.
}

}  // namespace

ImageDescription ParseImageDescription(const std::wstring& text) {
  ImageDescription image;
  if (text.find(L'=') == std::wstring::npos) {
    // A bare path; surrounding blanks are no part of it.
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    image.file = kd_common::wide_to_utf8(text.substr(begin, end - begin));
    return image;
  }
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    const size_t equals = text.find(L'=', at);
    if (equals == std::wstring::npos) break;
    // A blank before the equals sign stays in the key, so "file ='a.png'" matches no key in
    // ApplyPair.
    const std::wstring key = text.substr(at, equals - at);
    if (equals + 1 >= text.size() || (text[equals + 1] != L'\'' && text[equals + 1] != L'"'))
      break;
    // The value ends at the same kind of quote that opened it, so it may hold the other kind. In
    // file='a.png' equals is 4 and close is 11: the value starts at 6 and has 11 - 4 - 2 = 5
    // characters.
    const size_t close = text.find(text[equals + 1], equals + 2);
    if (close == std::wstring::npos) break;
    ApplyPair(key, text.substr(equals + 2, close - equals - 2), &image);
    at = close + 1;
  }
  return image;
}

}  // namespace ui
