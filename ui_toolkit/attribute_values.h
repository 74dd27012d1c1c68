// The value syntaxes of layout attributes: integers, "l,t,r,b" rectangles, "w,h" sizes, booleans,
// "#AARRGGBB" colours, alignment words and name="value" lists. Pure functions; a value that does
// not fit its syntax gives false (or the documented fallback) and leaves the output untouched.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui_toolkit/geometry.h"

namespace ui {

// Layout numbers beyond this are junk; the bound keeps DPI scaling free of overflow.
constexpr int kMaxLayoutNumber = 1000000;

// Optional blanks, an optional sign and decimal digits, nothing else; |value| <= kMaxLayoutNumber.
bool ParseLayoutInt(const std::wstring& text, int* value);
// Exactly count comma-separated integers.
bool ParseIntList(const std::wstring& text, int* values, int count);
bool ParseRect(const std::wstring& text, Rect* rect);
bool ParseSize(const std::wstring& text, Size* size);
// "true" or "false" exactly.
bool ParseBool(const std::wstring& text, bool* value);
// "#AARRGGBB", or "#RRGGBB" as opaque.
bool ParseColor(const std::wstring& text, uint32_t* argb);
// Words left, center, right, top, vcenter, bottom separated by ',' or blanks, as TextAlign bits;
// unknown words are passed over.
unsigned ParseAlign(const std::wstring& text);

using AttributeList = std::vector<std::pair<std::wstring, std::wstring>>;
// name="value" pairs separated by blanks (a <Default>'s value). False at the first pair that is
// not of that form; the pairs before it are kept.
bool ParseAttributeList(const std::wstring& text, AttributeList* list);

}  // namespace ui
