// Drawing with GDI+: images, fills and clips; text is in canvas_gdiplus_text.cc, pictures in
// canvas_gdiplus_image.cc. The geometry is that of canvas_cairo.cc, so a skin looks the same on
// both.
#include "ui_toolkit/win32/canvas_gdiplus.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui_toolkit/nine_grid.h"

namespace ui {
namespace {

// Draws one part of picture, sx0..sx1 x sy0..sy1, scaled into dx0..dx1 x dy0..dy1. A scaled
// part is scaled by ScalePixels into an image of its own and then copied as it is: GDI+ only
// ever copies and fades, which it does alike everywhere.
void DrawPart(Gdiplus::Graphics* graphics, const GdiplusImage& picture, int sx0, int sy0, int sx1,
              int sy1, int dx0, int dy0, int dx1, int dy1, uint8_t fade) {
  if (sx1 <= sx0 || sy1 <= sy0 || dx1 <= dx0 || dy1 <= dy0) return;
  const int width = dx1 - dx0, height = dy1 - dy0;
  const bool scaling = width != sx1 - sx0 || height != sy1 - sy0;
  std::unique_ptr<GdiplusImage> temporary;
  const GdiplusImage* source = &picture;
  int x = sx0, y = sy0, part_width = sx1 - sx0, part_height = sy1 - sy0;
  if (scaling) {
    source = picture.Scaled(sx0, sy0, sx1, sy1, width, height);
    if (!source) {
      temporary = picture.ScaledCopy(sx0, sy0, sx1, sy1, width, height);
      source = temporary.get();
    }
    if (source) {
      x = y = 0, part_width = width, part_height = height;
    } else {
      source = &picture;  // above kMaxImagePixels: GDI+ scales it on the way
    }
  }
  std::unique_ptr<Gdiplus::Bitmap> part = source->View(x, y, part_width, part_height);
  if (!part) return;
  Gdiplus::ImageAttributes attributes;
  attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
  if (fade != 255) {
    Gdiplus::ColorMatrix matrix = {{{1, 0, 0, 0, 0},
                                    {0, 1, 0, 0, 0},
                                    {0, 0, 1, 0, 0},
                                    {0, 0, 0, fade / 255.0f, 0},
                                    {0, 0, 0, 0, 1}}};
    attributes.SetColorMatrix(&matrix);
  }
  graphics->DrawImage(part.get(), Gdiplus::Rect(dx0, dy0, width, height), 0, 0, part_width,
                      part_height, Gdiplus::UnitPixel, &attributes);
}

}  // namespace

// --- GdiplusCanvas ---

GdiplusCanvas::GdiplusCanvas(Gdiplus::Bitmap* target)
    : graphics_(std::make_unique<Gdiplus::Graphics>(target)) {
  // Pixel edges on whole coordinates (as in cairo), so rectangles fill whole pixels and a
  // picture drawn at its size is copied exactly.
  graphics_->SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  graphics_->SetSmoothingMode(Gdiplus::SmoothingModeNone);
  graphics_->SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBilinear);
  graphics_->SetCompositingMode(Gdiplus::CompositingModeSourceOver);
  graphics_->SetCompositingQuality(Gdiplus::CompositingQualityHighSpeed);
  // Grey anti-aliasing: ClearType's coloured fringes are wrong on a transparent surface.
  graphics_->SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
  graphics_->SetPageUnit(Gdiplus::UnitPixel);
}

GdiplusCanvas::~GdiplusCanvas() {
  while (!clip_states_.empty()) PopClip();
  graphics_->Flush(Gdiplus::FlushIntentionSync);
}

void GdiplusCanvas::DrawImage(const Image& image, const Rect& dest, const Rect& source,
                              const Rect& corner, uint8_t fade) {
  // Every Image the toolkit holds came from DecodePng or NewRasterImage.
  const auto& picture = static_cast<const GdiplusImage&>(image);
  Rect src = source.empty() ? Rect{0, 0, picture.width(), picture.height()} : source;
  src.left = std::max(src.left, 0);
  src.top = std::max(src.top, 0);
  src.right = std::min(src.right, picture.width());
  src.bottom = std::min(src.bottom, picture.height());
  if (src.empty() || dest.empty() || fade == 0) return;
  const NineGrid s = SplitNineGrid(src, dest, corner);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      DrawPart(graphics_.get(), picture, s.src_x[col], s.src_y[row], s.src_x[col + 1],
               s.src_y[row + 1], s.dst_x[col], s.dst_y[row], s.dst_x[col + 1], s.dst_y[row + 1],
               fade);
    }
  }
}

void GdiplusCanvas::FillRect(const Rect& rect, uint32_t argb) {
  if (rect.empty()) return;
  Gdiplus::SolidBrush brush{Gdiplus::Color(argb)};
  graphics_->FillRectangle(&brush, rect.left, rect.top, rect.width(), rect.height());
}

Rect GdiplusCanvas::ClipBounds() const {
  // Without a clip GDI+ answers a huge rectangle; this keeps the sums of callers in range.
  static constexpr float kFar = 1 << 28;
  Gdiplus::RectF bounds;
  if (graphics_->GetClipBounds(&bounds) != Gdiplus::Ok) return Rect{};
  const auto edge = [](float value, bool up) {
    const float clamped = std::min(std::max(value, -kFar), kFar);
    return static_cast<int>(up ? std::ceil(clamped) : std::floor(clamped));
  };
  return Rect{edge(bounds.X, false), edge(bounds.Y, false), edge(bounds.X + bounds.Width, true),
              edge(bounds.Y + bounds.Height, true)};
}

void GdiplusCanvas::PushClip(const Rect& rect) {
  clip_states_.push_back(graphics_->Save());
  graphics_->IntersectClip(Gdiplus::Rect(rect.left, rect.top, std::max(rect.width(), 0),
                                         std::max(rect.height(), 0)));
}

void GdiplusCanvas::PopClip() {
  // An unbalanced PopClip is ignored, as in the cairo canvas.
  if (clip_states_.empty()) return;
  graphics_->Restore(clip_states_.back());
  clip_states_.pop_back();
}

void PaintPixelsPart(void* bits, int width, int height, const Rect& part,
                     const std::function<void(Canvas&)>& paint) {
  if (bits == nullptr || width <= 0 || height <= 0) return;
  const Rect clip = Intersect(part, Rect{0, 0, width, height});
  if (clip.empty()) return;
  auto* rows = static_cast<uint32_t*>(bits);
  for (int y = clip.top; y < clip.bottom; ++y) {
    memset(rows + static_cast<size_t>(y) * width + clip.left, 0,
           static_cast<size_t>(clip.width()) * 4);
  }
  if (!StartGdiplus()) return;
  Gdiplus::Bitmap target(width, height, width * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits));
  if (target.GetLastStatus() != Gdiplus::Ok) return;
  GdiplusCanvas canvas(&target);
  canvas.PushClip(clip);
  paint(canvas);
}

void PaintRasterPart(RasterImage* image, const Rect& part,
                     const std::function<void(Canvas&)>& paint) {
  // Every RasterImage of this platform is a GdiplusImage.
  auto* picture = static_cast<GdiplusImage*>(image);
  PaintPixelsPart(picture->pixels(), picture->width(), picture->height(), part, paint);
}

}  // namespace ui
