// The Canvas for GDI+, the GDI+ Image, and painting into premultiplied pixels for the Win32
// windows. GDI+'s types are named here without its header (which needs <windows.h>), so that
// only the native files include it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui_toolkit/canvas.h"
#include "ui_toolkit/raster_image.h"

namespace Gdiplus {
class Bitmap;
class Graphics;
}  // namespace Gdiplus

namespace ui {

// Text longer than this is cut before layout: a label never needs more, and GDI+'s time grows
// with the length.
constexpr size_t kMaxTextBytes = 64 * 1024;

// Starts GDI+ once per process (never shut down: pictures may outlive every static); false
// when it cannot start, logged once. Any GDI+ call needs it first.
bool StartGdiplus();

// A picture in premultiplied 32-bit pixels (0xAARRGGBB in memory order B, G, R, A), which is
// GDI+'s fastest format to draw from and a DIB section's layout. UI thread only.
class GdiplusImage : public RasterImage {
 public:
  // Transparent pixels; null when a side is not positive, the area is above kMaxImagePixels or
  // the memory cannot be had.
  static std::unique_ptr<GdiplusImage> Create(int width, int height);
  ~GdiplusImage() override;
  GdiplusImage(const GdiplusImage&) = delete;
  GdiplusImage& operator=(const GdiplusImage&) = delete;

  int width() const override { return width_; }
  int height() const override { return height_; }
  uint32_t PixelAt(int x, int y) const override;
  // Rows of width() pixels, top row first.
  uint32_t* pixels() const { return pixels_.get(); }
  // A GDI+ bitmap over the part (x, y, width, height) of the pixels, sharing them (drawing into
  // it changes the image); it must not outlive the image. Null when GDI+ refuses.
  std::unique_ptr<Gdiplus::Bitmap> View(int x, int y, int width, int height) const;
  // The part (sx0, sy0)-(sx1, sy1) scaled to width x height, made once and kept with the image
  // (a window repaints the same scaled background on every progress tick); null when that part
  // is not worth keeping. Owned by the image.
  const GdiplusImage* Scaled(int sx0, int sy0, int sx1, int sy1, int width, int height) const;
  // The same part scaled into a new image of its own (ScalePixels), kept by nobody; null when
  // the size is refused (see Create).
  std::unique_ptr<GdiplusImage> ScaledCopy(int sx0, int sy0, int sx1, int sy1, int width,
                                           int height) const;

 private:
  GdiplusImage(int width, int height, std::unique_ptr<uint32_t[]> pixels);
  void ForgetScaled() const;

  int width_;
  int height_;
  std::unique_ptr<uint32_t[]> pixels_;
  mutable std::map<std::array<int, 6>, std::unique_ptr<GdiplusImage>> scaled_;
};

// Draws into target, which must remain live while the canvas is in use. Clips pushed and not
// popped are undone when the canvas is destroyed.
class GdiplusCanvas : public Canvas {
 public:
  explicit GdiplusCanvas(Gdiplus::Bitmap* target);
  ~GdiplusCanvas() override;
  GdiplusCanvas(const GdiplusCanvas&) = delete;
  GdiplusCanvas& operator=(const GdiplusCanvas&) = delete;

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
  std::unique_ptr<Gdiplus::Graphics> graphics_;
  std::vector<unsigned> clip_states_;  // GDI+ GraphicsState of each PushClip, innermost last
};

// Scales the source part (source_width x source_height pixels, rows source_stride pixels
// apart) into dest (dest_width x dest_height, rows packed) as cairo's "good" filter does:
// bilinear between pixel centres when enlarging, the average of the covered area when
// shrinking, the part's border pixels repeated outside it (never its neighbours, never
// transparency). Premultiplied pixels stay premultiplied.
void ScalePixels(const uint32_t* source, int source_stride, int source_width, int source_height,
                 uint32_t* dest, int dest_width, int dest_height);

// Clears width x height premultiplied pixels at bits (rows of width * 4 bytes, top row first,
// as in a top-down 32-bit DIB section) and paints them through paint. Nothing is painted when
// GDI+ cannot start or refuses the memory.
void PaintPixels(void* bits, int width, int height, const std::function<void(Canvas&)>& paint);
// The same for part of them only: part is cleared and painted with the clip on it; the other
// pixels keep what they hold.
void PaintPixelsPart(void* bits, int width, int height, const Rect& part,
                     const std::function<void(Canvas&)>& paint);

// DecodePng and RenderToPng as GDI+ does them.
std::unique_ptr<Image> GdiplusDecodePng(const std::string& bytes);
bool GdiplusRenderToPng(int width, int height, const std::function<void(Canvas&)>& paint,
                        const std::string& path);
// The PNG bytes of image into *out (straight alpha, as PNG stores it); false when GDI+ fails.
bool EncodePng(const GdiplusImage& image, std::string* out);

// UTF-16 of at most max_bytes of utf8, as the Win32 calls take text. Invalid sequences and NULs
// become U+FFFD, never an error.
std::wstring WideFromUtf8(const std::string& utf8, size_t max_bytes);

// The family GDI+ draws text in with font: the layout's face when the system has it, else the
// first installed fallback; empty when none is found.
std::string ResolvedFontFamily(const FontSpec& font);

}  // namespace ui
