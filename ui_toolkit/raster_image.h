// Pictures in memory that can be painted into and read back pixel by pixel, whatever draws
// them: the offscreen windows paint into one, tests and snapshots read them. Each platform's
// canvas gives the two functions below (gtk/canvas_cairo_image.cc, win32/canvas_gdiplus_image.cc).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ui_toolkit/canvas.h"

namespace ui {

// UI thread only. Every Image that DecodePng returns is one.
class RasterImage : public Image {
 public:
  // The pixel at (x, y) as stored: 0xAARRGGBB with premultiplied colour; 0 outside the image.
  virtual uint32_t PixelAt(int x, int y) const = 0;
};

// A transparent image of width x height; null when a side is not positive, the area is above
// kMaxImagePixels or the memory cannot be had.
std::unique_ptr<RasterImage> NewRasterImage(int width, int height);
// Clears image (one from NewRasterImage or DecodePng) to transparent and paints it through paint.
void PaintRaster(RasterImage* image, const std::function<void(Canvas&)>& paint);
// Clears part of image to transparent and paints it through paint with the clip on that part;
// the rest of the image keeps its pixels.
void PaintRasterPart(RasterImage* image, const Rect& part,
                     const std::function<void(Canvas&)>& paint);

}  // namespace ui
