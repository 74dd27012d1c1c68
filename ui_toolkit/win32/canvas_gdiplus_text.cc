// Text with GDI+, laid out by the cairo canvas's rules: one line ending in an ellipsis when it
// is too long, or wrapped at words (and between CJK characters) at the width; aligned in the
// rectangle and clipped to it. The ellipsis and the underline are made here rather than by
// GDI+: Wine's GDI+ draws neither.
#include <windows.h>
// GDI+ needs the COM declarations before it.
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cwctype>
#include <list>
#include <utility>
#include <vector>

#include "ui_toolkit/win32/canvas_gdiplus.h"

namespace ui {
namespace {

// Sizes past these are unreadable anyway, and keep GDI+'s float layout in range.
constexpr int kMaxFontPixels = 4096;
constexpr int kMaxLayoutWidth = 1 << 20;
constexpr size_t kMaxFaceBytes = 256;
// After the layout's face: the name the Windows skins use, then CJK fonts a system (or Wine)
// may have instead, so Chinese text never falls back to boxes.
constexpr const wchar_t* kFallbackFamilies[] = {L"Microsoft YaHei", L"WenQuanYi Micro Hei",
                                                L"Noto Sans CJK SC", L"SimSun", L"Tahoma"};
// Fonts kept between paints: finding a family is slow (under Wine it enumerates every font).
constexpr size_t kMaxCachedFonts = 32;
constexpr wchar_t kReplacementCharacter = 0xFFFD;
constexpr wchar_t kEllipsis[] = L"\u2026";
// Lines underlined at most: the rest of a long text lies outside any window.
constexpr size_t kMaxUnderlinedLines = 256;

Gdiplus::REAL Real(int value) { return static_cast<Gdiplus::REAL>(value); }

// Bold and italic; the underline is drawn by DrawUnderlines.
int FontStyleOf(const FontSpec& spec) {
  int style = Gdiplus::FontStyleRegular;
  if (spec.bold) style |= Gdiplus::FontStyleBold;
  if (spec.italic) style |= Gdiplus::FontStyleItalic;
  return style;
}

// A font and the family it was made from (GDI+ fonts refer to their family). UI thread only.
struct CachedFont {
  std::wstring face;
  int size;
  int style;
  std::unique_ptr<Gdiplus::FontFamily> family;
  std::unique_ptr<Gdiplus::Font> font;
};

std::list<CachedFont>& FontCache() {
  // Never destroyed: GDI+ is never shut down either.
  static std::list<CachedFont>* const cache = new std::list<CachedFont>();
  return *cache;
}

// The family named face when the system has it; null otherwise.
std::unique_ptr<Gdiplus::FontFamily> FindFamily(const wchar_t* face) {
  if (face == nullptr || *face == L'\0') return nullptr;
  auto family = std::make_unique<Gdiplus::FontFamily>(face);
  if (family->GetLastStatus() != Gdiplus::Ok) return nullptr;
  return family;
}

// The font for spec: its face, else the first fallback the system has, else the generic sans
// serif. A style the family lacks is dropped rather than the family. Null when GDI+ has none.
const CachedFont* FontFor(const FontSpec& spec) {
  const std::wstring face = WideFromUtf8(spec.face, kMaxFaceBytes);
  const int size = std::min(std::max(spec.size, 1), kMaxFontPixels);
  const int style = FontStyleOf(spec);
  std::list<CachedFont>& cache = FontCache();
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->face == face && it->size == size && it->style == style) {
      cache.splice(cache.begin(), cache, it);  // most recently used first
      return &cache.front();
    }
  }
  std::vector<std::unique_ptr<Gdiplus::FontFamily>> families;
  families.push_back(FindFamily(face.c_str()));
  for (const wchar_t* fallback : kFallbackFamilies) families.push_back(FindFamily(fallback));
  if (const Gdiplus::FontFamily* generic = Gdiplus::FontFamily::GenericSansSerif())
    families.emplace_back(generic->Clone());
  CachedFont made{face, size, style, nullptr, nullptr};
  for (auto& family : families) {
    if (!family) continue;
    for (int tried : {style, static_cast<int>(Gdiplus::FontStyleRegular)}) {
      auto font =
          std::make_unique<Gdiplus::Font>(family.get(), Real(size), tried, Gdiplus::UnitPixel);
      if (font->GetLastStatus() != Gdiplus::Ok) continue;
      made.family = std::move(family);
      made.font = std::move(font);
      break;
    }
    if (made.font) break;
  }
  if (!made.font) return nullptr;
  if (cache.size() >= kMaxCachedFonts) cache.pop_back();
  cache.push_front(std::move(made));
  return &cache.front();
}

// GDI+'s string format for one rule: one line, or wrapped at the width.
class TextFormat {
 public:
  TextFormat(bool wrap, unsigned align) : format_(Gdiplus::StringFormat::GenericTypographic()) {
    // Typographic: no padding around the text, as pango has none. Trailing spaces count, so
    // that centred and right-aligned text sits where pango puts it.
    int flags = Gdiplus::StringFormatFlagsNoClip | Gdiplus::StringFormatFlagsMeasureTrailingSpaces;
    if (!wrap) flags |= Gdiplus::StringFormatFlagsNoWrap;
    format_.SetFormatFlags(flags);
    format_.SetTrimming(Gdiplus::StringTrimmingNone);
    Gdiplus::StringAlignment horizontal = Gdiplus::StringAlignmentNear;
    if (align & kAlignCenter) horizontal = Gdiplus::StringAlignmentCenter;
    if (align & kAlignRight) horizontal = Gdiplus::StringAlignmentFar;
    format_.SetAlignment(horizontal);
    format_.SetLineAlignment(Gdiplus::StringAlignmentNear);
  }
  const Gdiplus::StringFormat* get() const { return &format_; }

 private:
  Gdiplus::StringFormat format_;
};

// Text ready for layout: bounded, valid, and on one line unless it wraps (pango's single
// paragraph mode shows line breaks as spaces).
std::wstring LayoutText(const std::string& utf8, bool wrap) {
  std::wstring text = WideFromUtf8(utf8, kMaxTextBytes);
  if (!wrap) {
    std::replace(text.begin(), text.end(), L'\r', L' ');
    std::replace(text.begin(), text.end(), L'\n', L' ');
  }
  return text;
}

// The box text of count characters fills laid out in box; empty when GDI+ fails.
Gdiplus::RectF Measure(Gdiplus::Graphics* graphics, const wchar_t* text, size_t count,
                       const Gdiplus::Font& font, const Gdiplus::RectF& box,
                       const Gdiplus::StringFormat* format, INT* fitted = nullptr) {
  Gdiplus::RectF bounds;
  INT lines = 0;
  if (graphics->MeasureString(text, static_cast<INT>(count), &font, box, format, &bounds, fitted,
                              fitted ? &lines : nullptr) != Gdiplus::Ok) {
    return Gdiplus::RectF();
  }
  return bounds;
}

// Width of text on one line, in pixels.
float LineWidth(Gdiplus::Graphics* graphics, const wchar_t* text, size_t count,
                const Gdiplus::Font& font) {
  if (count == 0) return 0;
  const TextFormat one_line(false, kAlignLeft);
  const Gdiplus::RectF box(0, 0, Real(kMaxLayoutWidth), Real(kMaxLayoutWidth));
  return Measure(graphics, text, count, font, box, one_line.get()).Width;
}

// text when it fits width on one line, else its longest beginning that fits with an ellipsis
// after it (pango's end ellipsis).
std::wstring Ellipsized(Gdiplus::Graphics* graphics, const std::wstring& text,
                        const Gdiplus::Font& font, int width) {
  if (LineWidth(graphics, text.data(), text.size(), font) <= width) return text;
  size_t low = 0, high = text.size();  // the answer lies in [low, high)
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    const std::wstring candidate = text.substr(0, middle) + kEllipsis;
    if (LineWidth(graphics, candidate.data(), candidate.size(), font) <= width) {
      low = middle;
    } else {
      high = middle;
    }
  }
  // Never half of a surrogate pair.
  if (low > 0 && text[low - 1] >= 0xD800 && text[low - 1] <= 0xDBFF) --low;
  return text.substr(0, low) + kEllipsis;
}

// Height in whole pixels of text laid out at width; one line's height for empty text, as pango
// gives.
int LayoutHeight(Gdiplus::Graphics* graphics, const std::wstring& text, const Gdiplus::Font& font,
                 int width, const TextFormat& format) {
  const float line = font.GetHeight(graphics);
  if (text.empty()) return static_cast<int>(std::ceil(line));
  const Gdiplus::RectF box(0, 0, Real(std::min(std::max(width, 1), kMaxLayoutWidth)),
                           Real(kMaxLayoutWidth));
  const Gdiplus::RectF bounds =
      Measure(graphics, text.data(), text.size(), font, box, format.get());
  // A line is never lower than the font's line spacing, even when only spaces were measured.
  return static_cast<int>(std::ceil(std::max(bounds.Height, line) - 0.01f));
}

// Where each line of text wrapped at width starts and how long it is, as GDI+ breaks it; at
// most max_lines.
std::vector<std::pair<size_t, size_t>> WrappedLines(Gdiplus::Graphics* graphics,
                                                    const std::wstring& text,
                                                    const Gdiplus::Font& font, int width,
                                                    size_t max_lines) {
  Gdiplus::StringFormat first_line(Gdiplus::StringFormat::GenericTypographic());
  first_line.SetFormatFlags(Gdiplus::StringFormatFlagsNoClip | Gdiplus::StringFormatFlagsLineLimit);
  const Gdiplus::RectF box(0, 0, Real(width), font.GetHeight(graphics) * 1.5f);
  std::vector<std::pair<size_t, size_t>> lines;
  size_t start = 0;
  while (start < text.size() && lines.size() < max_lines) {
    INT fitted = 0;
    Measure(graphics, text.data() + start, text.size() - start, font, box, &first_line, &fitted);
    const size_t length = std::min(static_cast<size_t>(std::max(fitted, 1)), text.size() - start);
    lines.emplace_back(start, length);
    start += length;
  }
  return lines;
}

// Underlines each line of text as drawn in box (top at box.Y) with format's alignment.
void DrawUnderlines(Gdiplus::Graphics* graphics, const Gdiplus::Brush& brush,
                    const std::wstring& text, const CachedFont& font, const Gdiplus::RectF& box,
                    bool wrap, unsigned align, int visible_bottom) {
  const float line_height = font.font->GetHeight(graphics);
  const float em = static_cast<float>(font.family->GetEmHeight(font.font->GetStyle()));
  const float ascent = em > 0 ? font.size * font.family->GetCellAscent(font.font->GetStyle()) / em
                              : font.size * 0.8f;
  const float thickness = std::max(1.0f, std::round(font.size / 16.0f));
  const float below = std::max(1.0f, std::round(font.size / 10.0f));
  const size_t visible_lines = static_cast<size_t>(
      std::max(0.0f, std::ceil((visible_bottom - box.Y) / std::max(line_height, 1.0f))));
  const std::vector<std::pair<size_t, size_t>> lines =
      wrap ? WrappedLines(graphics, text, *font.font, static_cast<int>(box.Width),
                          std::min(visible_lines, kMaxUnderlinedLines))
           : std::vector<std::pair<size_t, size_t>>{{0, text.size()}};
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t length = lines[i].second;
    // Like pango, the breaking spaces and the line break are not underlined.
    while (length > 0 && iswspace(text[lines[i].first + length - 1])) --length;
    const float width = LineWidth(graphics, text.data() + lines[i].first, length, *font.font);
    if (width <= 0) continue;
    float x = box.X;
    if (align & kAlignCenter) x += (box.Width - width) / 2;
    if (align & kAlignRight) x += box.Width - width;
    const float baseline = std::round(box.Y + i * line_height + ascent);
    graphics->FillRectangle(&brush, Gdiplus::RectF(std::round(x), baseline + below - thickness / 2,
                                                   std::round(width), thickness));
  }
}

// Wrapped text with its lines found once (GDI+ would break the whole text again on every
// DrawString); each line is drawn on its own, unwrapped.
class GdiplusTextLayout : public TextLayout {
 public:
  GdiplusTextLayout(std::wstring text, const FontSpec& font, unsigned align, int width,
                    float line_height, std::vector<std::pair<size_t, size_t>> lines)
      : text_(std::move(text)),
        font_(font),
        align_(align),
        width_(width),
        line_height_(line_height),
        lines_(std::move(lines)) {}
  int Height() const override {
    const size_t count = std::max<size_t>(lines_.size(), 1);
    return static_cast<int>(std::ceil(count * line_height_ - 0.01f));
  }

  std::wstring text_;
  FontSpec font_;
  unsigned align_;
  int width_;
  float line_height_;
  std::vector<std::pair<size_t, size_t>> lines_;  // start and length in text_
};

}  // namespace

std::unique_ptr<TextLayout> GdiplusCanvas::LayOutText(const std::string& utf8, int width,
                                                      const FontSpec& font, unsigned align) {
  CountTextLayout();
  const int wrap_width = std::min(std::max(width, 1), kMaxLayoutWidth);
  std::wstring text = LayoutText(utf8, true);
  const CachedFont* chosen = FontFor(font);
  if (!chosen) {
    return std::make_unique<GdiplusTextLayout>(std::move(text), font, align, wrap_width, 0.0f,
                                               std::vector<std::pair<size_t, size_t>>());
  }
  const float line_height = chosen->font->GetHeight(graphics_.get());
  // Paragraph by paragraph: how GDI+ counts a line break in what fits differs between systems.
  std::vector<std::pair<size_t, size_t>> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring paragraph = text.substr(start, end - start);
    if (paragraph.empty() || paragraph == L"\r") {
      lines.emplace_back(start, 0);
    } else {
      for (const auto& line : WrappedLines(graphics_.get(), paragraph, *chosen->font, wrap_width,
                                           paragraph.size() + 1)) {
        lines.emplace_back(start + line.first, line.second);
      }
    }
    start = end + 1;
  }
  return std::make_unique<GdiplusTextLayout>(std::move(text), font, align, wrap_width,
                                             line_height, std::move(lines));
}

void GdiplusCanvas::DrawLayout(const TextLayout& layout, int x, int y, uint32_t argb) {
  // Every TextLayout a GDI+ canvas draws came from LayOutText.
  const auto& laid = static_cast<const GdiplusTextLayout&>(layout);
  const CachedFont* chosen = FontFor(laid.font_);
  const Rect clip = ClipBounds();
  if (!chosen || clip.empty()) return;
  const TextFormat one_line(false, laid.align_);
  const Gdiplus::SolidBrush brush{Gdiplus::Color(argb)};
  for (size_t i = 0; i < laid.lines_.size(); ++i) {
    const float top = y + i * laid.line_height_;
    if (top >= clip.bottom) break;
    if (top + laid.line_height_ <= clip.top) continue;
    size_t length = laid.lines_[i].second;
    const wchar_t* start = laid.text_.data() + laid.lines_[i].first;
    // The line break that ended the line is not drawn.
    while (length > 0 && (start[length - 1] == L'\n' || start[length - 1] == L'\r')) --length;
    if (length == 0) continue;
    const Gdiplus::RectF box(Real(x), top, Real(laid.width_), laid.line_height_ + 1);
    graphics_->DrawString(start, static_cast<INT>(length), chosen->font.get(), box, one_line.get(),
                          &brush);
    if (laid.font_.underline) {
      DrawUnderlines(graphics_.get(), brush, std::wstring(start, length), *chosen, box, false,
                     laid.align_, clip.bottom);
    }
  }
}

void GdiplusCanvas::DrawTextIn(const std::string& utf8, const Rect& rect, const FontSpec& font,
                               uint32_t argb, unsigned align) {
  if (rect.empty() || utf8.empty()) return;
  CountTextLayout();
  const CachedFont* chosen = FontFor(font);
  if (!chosen) return;
  const bool wrap = (align & kWordBreak) != 0;
  const int width = std::min(rect.width(), kMaxLayoutWidth);
  std::wstring text = LayoutText(utf8, wrap);
  if (!wrap) text = Ellipsized(graphics_.get(), text, *chosen->font, width);
  const TextFormat format(wrap, align);
  const int height = LayoutHeight(graphics_.get(), text, *chosen->font, width, format);
  int y = rect.top;
  if (align & kAlignVCenter) y = rect.top + (rect.height() - height) / 2;
  if (align & kAlignBottom) y = rect.bottom - height;
  PushClip(rect);
  const Gdiplus::SolidBrush brush{Gdiplus::Color(argb)};
  // A box a little taller than the measure: GDI+ leaves out a last line that does not fit
  // whole, and float rounding could make it not fit.
  const Gdiplus::RectF box(Real(rect.left), Real(y), Real(width), Real(height + 1));
  graphics_->DrawString(text.c_str(), static_cast<INT>(text.size()), chosen->font.get(), box,
                        format.get(), &brush);
  if (font.underline) {
    DrawUnderlines(graphics_.get(), brush, text, *chosen, box, wrap, align, rect.bottom);
  }
  PopClip();
}

int GdiplusCanvas::MeasureTextHeight(const std::string& utf8, int width, const FontSpec& font) {
  CountTextLayout();
  const CachedFont* chosen = FontFor(font);
  if (!chosen) return 0;
  return LayoutHeight(graphics_.get(), LayoutText(utf8, true), *chosen->font, width,
                      TextFormat(true, kAlignLeft));
}

std::wstring WideFromUtf8(const std::string& utf8, size_t max_bytes) {
  const int length = static_cast<int>(std::min(utf8.size(), std::min<size_t>(max_bytes, INT_MAX)));
  if (length == 0) return std::wstring();
  // Without MB_ERR_INVALID_CHARS the system puts U+FFFD for what is not UTF-8.
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (count <= 0) return std::wstring(1, kReplacementCharacter);
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, &wide[0], count);
  std::replace(wide.begin(), wide.end(), L'\0', kReplacementCharacter);
  return wide;
}

std::string ResolvedFontFamily(const FontSpec& font) {
  if (!StartGdiplus()) return std::string();
  const CachedFont* chosen = FontFor(font);
  if (!chosen) return std::string();
  WCHAR name[LF_FACESIZE] = {};
  if (chosen->family->GetFamilyName(name) != Gdiplus::Ok) return std::string();
  const int count = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (count <= 1) return std::string();
  std::string utf8(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, -1, &utf8[0], count, nullptr, nullptr);
  utf8.resize(static_cast<size_t>(count - 1));
  return utf8;
}

}  // namespace ui
