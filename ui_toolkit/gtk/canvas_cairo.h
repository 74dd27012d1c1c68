// The Canvas for cairo and pango, the cairo Image, and the image helpers the native hosts and
// tests share. The cairo types are named here without cairo's header, so that only the native
// files include it.
#pragma once

#include <array>
#include <map>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui_toolkit/canvas.h"
#include "ui_toolkit/raster_image.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace ui {

// Text longer than this is cut before layout: a label never needs more, and pango's time grows
// with the length.
constexpr size_t kMaxTextBytes = 64 * 1024;

// A picture in a cairo image surface (ARGB32, premultiplied alpha). Owns one reference to the
// surface. UI thread only.
class CairoImage : public RasterImage {
 public:
  // Takes over the caller's reference to surface, which must be a valid image surface.
  explicit CairoImage(cairo_surface_t* surface);
  ~CairoImage() override;
  CairoImage(const CairoImage&) = delete;
  CairoImage& operator=(const CairoImage&) = delete;

  int width() const override;
  int height() const override;
  cairo_surface_t* surface() const { return surface_; }
  uint32_t PixelAt(int x, int y) const override;
  // The part (sx0, sy0)-(sx1, sy1) scaled to width x height, made once and kept with the image
  // (a window repaints the same scaled background on every progress tick); null when that part
  // is not worth keeping. Owned by the image. UI thread only.
  cairo_surface_t* Scaled(int sx0, int sy0, int sx1, int sy1, int width, int height) const;

 private:
  void ForgetScaled() const;

  cairo_surface_t* surface_;
  mutable std::map<std::array<int, 6>, cairo_surface_t*> scaled_;
};

// Draws through cr, which must remain live while the canvas is in use. Clips pushed and not
// popped are undone when the canvas is destroyed.
class CairoCanvas : public Canvas {
 public:
  explicit CairoCanvas(cairo_t* cr);
  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;

  void DrawImage(const Image& image, const Rect& dest, const Rect& source, const Rect& corner,
                 uint8_t fade) override;
  void FillRect(const Rect& rect, uint32_t argb) override;
  void DrawTextIn(const std::string& utf8, const Rect& rect, const FontSpec& font, uint32_t argb,
                unsigned align) override;
  int MeasureTextHeight(const std::string& utf8, int width, const FontSpec& font) override;
  std::unique_ptr<TextLayout> LayOutText(const std::string& utf8, int width, const FontSpec& font,
                                         unsigned align) override;
  void DrawLayout(const TextLayout& layout, int x, int y, uint32_t argb) override;
  Rect ClipBounds() const override;
  void PushClip(const Rect& rect) override;
  void PopClip() override;

 private:
  cairo_t* cr_;
  int clip_depth_ = 0;
};

// A transparent image of width x height; null when a side is not positive, the area is above
// kMaxImagePixels or cairo cannot allocate it.
// DecodePng and RenderToPng as cairo does them.
std::unique_ptr<Image> CairoDecodePng(const std::string& bytes);
bool CairoRenderToPng(int width, int height, const std::function<void(Canvas&)>& paint,
                      const std::string& path);

std::unique_ptr<CairoImage> NewCairoImage(int width, int height);
// Clears image to transparent and paints it through paint.
void PaintInto(CairoImage* image, const std::function<void(Canvas&)>& paint);
// The PNG bytes of image into *out; false when cairo fails.
bool EncodePng(const CairoImage& image, std::string* out);

// The family of the font that draws the first character of utf8 with font (after the fallbacks
// the canvas adds); empty when none is found.
std::string ResolvedFontFamily(const std::string& utf8, const FontSpec& font);

}  // namespace ui
