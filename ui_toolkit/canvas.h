// The one drawing seam of the toolkit. Controls paint through a Canvas and never see the
// drawing library; gtk/canvas_cairo.cc is the form for cairo and pango, win32/canvas_gdiplus.cc
// the one for GDI+.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui_toolkit/geometry.h"

namespace ui {

// A decoded picture, owned by the image cache. Immutable once decoded; UI thread only.
class Image {
 public:
  virtual ~Image() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

// A font as the layout names it; size is the pixel height after DPI scaling.
struct FontSpec {
  std::string face;  // UTF-8, for example "微软雅黑"
  int size = 12;
  bool bold = false;
  bool underline = false;
  bool italic = false;
};

// Text alignment bits, combined with |.
enum TextAlign : unsigned {
  kAlignLeft = 0,
  kAlignCenter = 1,
  kAlignRight = 2,
  kAlignVCenter = 4,
  kAlignBottom = 8,
  kWordBreak = 16,  // wrap at the rectangle's width (several lines)
};

// Text wrapped at one width in one font, laid out once and drawn again without laying it out.
// Made by Canvas::LayOutText; drawn by a canvas of the backend that made it. UI thread only.
class TextLayout {
 public:
  virtual ~TextLayout() = default;
  // Height in pixels of all its lines.
  virtual int Height() const = 0;
};

// Text layouts the process has made so far (LayOutText, DrawTextIn and MeasureTextHeight each
// count one): what tests read to see that unchanged text is not laid out again. The canvases
// call CountTextLayout; both live in the toolkit (text_column.cc), which the native part finds.
int64_t TextLayoutsMade();
void CountTextLayout();

// Drawing into one surface, UI thread only. Colours are 0xAARRGGBB.
class Canvas {
 public:
  virtual ~Canvas() = default;

  // Draws the `source` rectangle of image into dest. corner gives the margins (left, top, right,
  // bottom, in source pixels) that keep their size while the middle stretches; fade is the
  // opacity, 255 opaque. An empty source means the whole image. Parts outside the image are
  // clipped to it.
  virtual void DrawImage(const Image& image, const Rect& dest, const Rect& source,
                         const Rect& corner, uint8_t fade) = 0;
  virtual void FillRect(const Rect& rect, uint32_t argb) = 0;
  // Lays out and draws UTF-8 text inside rect; text past the rectangle is clipped. Invalid UTF-8
  // is drawn as replacement characters, never refused.
  virtual void DrawTextIn(const std::string& utf8, const Rect& rect, const FontSpec& font,
                        uint32_t argb, unsigned align) = 0;
  // Height in pixels of the text wrapped at width.
  virtual int MeasureTextHeight(const std::string& utf8, int width, const FontSpec& font) = 0;
  // Lays utf8 out wrapped at width (at words, and between CJK characters), its lines aligned by
  // align's horizontal bits. Invalid UTF-8 becomes replacement characters. Never null. Text
  // past the backend's kMaxTextBytes is cut, so long text is laid out in parts of its own.
  virtual std::unique_ptr<TextLayout> LayOutText(const std::string& utf8, int width,
                                                 const FontSpec& font, unsigned align) = 0;
  // Draws the lines of layout (from this canvas's backend) with its top left at (x, y); lines
  // outside the current clip are skipped without drawing.
  virtual void DrawLayout(const TextLayout& layout, int x, int y, uint32_t argb) = 0;
  // The bounds of the current clip, in surface pixels: what a paint needs to draw at all.
  virtual Rect ClipBounds() const = 0;
  // Clips every later drawing to rect (intersected with the current clip) until PopClip.
  virtual void PushClip(const Rect& rect) = 0;
  virtual void PopClip() = 0;
};

// Decodes PNG bytes; null when they are no PNG or larger than kMaxImagePixels.
std::unique_ptr<Image> DecodePng(const std::string& bytes);
constexpr int64_t kMaxImagePixels = 16 * 1024 * 1024;

// Paints width x height pixels (transparent at first) through paint and writes them as a PNG
// file at path. False when the file cannot be written.
bool RenderToPng(int width, int height, const std::function<void(Canvas&)>& paint,
                 const std::string& path);

}  // namespace ui
