// Pictures for cairo: PNG decoding (bounded before cairo allocates) and encoding, the image
// class with its kept scaled copies, and painting a whole picture into a PNG file.
#include "ui_toolkit/gtk/canvas_cairo.h"

#include <cairo.h>

#include <cstring>

#include "kd_common/os/file_io.h"
#include "ui_toolkit/png_header.h"

namespace ui {
namespace {

// The closure is a pair of the string and the offset of the next unread byte. The offset never
// passes the end, so the subtraction cannot wrap. A read must be met in full: with 10 bytes and
// the offset at 8, a request for 4 fails and the offset stays at 8.
cairo_status_t ReadFromString(void* closure, unsigned char* data, unsigned int length) {
  auto* cursor = static_cast<std::pair<const std::string*, size_t>*>(closure);
  const std::string& bytes = *cursor->first;
  if (length > bytes.size() - cursor->second) return CAIRO_STATUS_READ_ERROR;
  memcpy(data, bytes.data() + cursor->second, length);
  cursor->second += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// --- CairoImage ---

namespace {

// Bytes held in scaled copies by every image together (UI thread only): a skin that draws many
// pictures at many sizes draws the rest without keeping copies.
int64_t g_scaled_bytes = 0;
constexpr int64_t kMaxScaledBytes = 64ll * 1024 * 1024;

// The 64-bit 4 comes first so that the whole product is computed in 64 bits. Four bytes a pixel
// matches the estimate Scaled makes before it allocates.
int64_t SurfaceBytes(cairo_surface_t* surface) {
  return int64_t{4} * cairo_image_surface_get_width(surface) *
         cairo_image_surface_get_height(surface);
}

}  // namespace

CairoImage::CairoImage(cairo_surface_t* surface) : surface_(surface) {}
CairoImage::~CairoImage() {
  ForgetScaled();
  cairo_surface_destroy(surface_);
}

// Const because the copies are only a cache. Each size is read from its surface, so it must be
// subtracted before the surface is destroyed. Pointers that Scaled handed out earlier are dead
// after this.
void CairoImage::ForgetScaled() const {
  for (auto& entry : scaled_) {
    g_scaled_bytes -= SurfaceBytes(entry.second);
    cairo_surface_destroy(entry.second);
  }
  scaled_.clear();
}

// The caller borrows the result and must not destroy it. It lasts until the image goes or a later
// call with a new key finds the cache full.
cairo_surface_t* CairoImage::Scaled(int sx0, int sy0, int sx1, int sy1, int width,
                                    int height) const {
  // Small slices are cheap to scale each time; a few large ones (backgrounds, bars at each DPI)
  // are what repaints spend their time on.
  constexpr int64_t kMinPixels = 64 * 64;
  constexpr int64_t kMaxPixels = 4 * 1024 * 1024;
  constexpr size_t kMaxEntries = 8;
  const int64_t pixels = static_cast<int64_t>(width) * height;
  // A 64 x 64 target (4096 pixels) is kept, 63 x 65 (4095) is not. The largest copy, 2048 x 2048,
  // takes 16 MiB.
  if (pixels < kMinPixels || pixels > kMaxPixels) return nullptr;
  const std::array<int, 6> key{sx0, sy0, sx1, sy1, width, height};
  const auto found = scaled_.find(key);
  if (found != scaled_.end()) return found->second;
  // A full cache is emptied whole, not entry by entry. This comes before the budget test so that
  // the freed bytes count for the new copy.
  if (scaled_.size() >= kMaxEntries) ForgetScaled();
  // The budget is shared by all images: four copies of 16 MiB fill it exactly and a fifth is
  // refused.
  if (g_scaled_bytes + 4 * pixels > kMaxScaledBytes) return nullptr;
  cairo_surface_t* scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(scaled);
  cairo_surface_t* slice = cairo_surface_create_for_rectangle(surface_, sx0, sy0, sx1 - sx0,
                                                              sy1 - sy0);
  // A slice 100 wide drawn to a width of 250 gives a factor of 2.5. The slice has its own origin,
  // so it is painted at (0, 0).
  cairo_scale(cr, static_cast<double>(width) / (sx1 - sx0),
              static_cast<double>(height) / (sy1 - sy0));
  cairo_set_source_surface(cr, slice, 0, 0);
  // Samples past the slice's edge repeat its border pixels; otherwise transparent ones would blend
  // in and fade the rim.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(slice);
  // Cairo reports a failed allocation through an error surface, not null, and drawing on one does
  // nothing, so one check here is enough.
  if (cairo_surface_status(scaled) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(scaled);
    return nullptr;
  }
  g_scaled_bytes += SurfaceBytes(scaled);
  scaled_[key] = scaled;
  return scaled;
}

int CairoImage::width() const { return cairo_image_surface_get_width(surface_); }
int CairoImage::height() const { return cairo_image_surface_get_height(surface_); }

uint32_t CairoImage::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  // Cairo must finish pending drawing before its pixel memory is read directly.
  cairo_surface_flush(surface_);
  const unsigned char* row =
      cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
  uint32_t pixel;
  memcpy(&pixel, row + x * 4, sizeof(pixel));
  return pixel;
}

// --- Images ---

std::unique_ptr<Image> CairoDecodePng(const std::string& bytes) {
  if (!PngHeaderAcceptable(bytes)) return nullptr;
  std::pair<const std::string*, size_t> cursor(&bytes, 0);
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadFromString, &cursor);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return std::make_unique<CairoImage>(surface);
}

std::unique_ptr<RasterImage> NewRasterImage(int width, int height) {
  return NewCairoImage(width, height);
}

void PaintRaster(RasterImage* image, const std::function<void(Canvas&)>& paint) {
  // Every RasterImage of this platform is a CairoImage.
  PaintInto(static_cast<CairoImage*>(image), paint);
}

std::unique_ptr<CairoImage> NewCairoImage(int width, int height) {
  // The signs are tested first, since two negative sides would give a positive area. The cast
  // keeps 65536 x 65536 from overflowing int.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxImagePixels)
    return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return std::make_unique<CairoImage>(surface);
}

void PaintInto(CairoImage* image, const std::function<void(Canvas&)>& paint) {
  PaintRasterPart(image, Rect{0, 0, image->width(), image->height()}, paint);
}

bool EncodePng(const CairoImage& image, std::string* out) {
  // AppendToString only adds, so old content would end up in front of the PNG. After a failure,
  // out may hold part of a picture.
  out->clear();
  return cairo_surface_write_to_png_stream(image.surface(), AppendToString, out) ==
         CAIRO_STATUS_SUCCESS;
}

bool CairoRenderToPng(int width, int height, const std::function<void(Canvas&)>& paint,
                      const std::string& path) {
  std::unique_ptr<CairoImage> image = NewCairoImage(width, height);
  if (!image) return false;
  PaintInto(image.get(), paint);
  std::string png;
  if (!EncodePng(*image, &png)) return false;
  // Readers of the folder see the whole picture or none.
  kd_common::os::AtomicFile file(path);
  // Each step runs only if the one before succeeded, so a failed write is never committed.
  return file.Open() && file.Write(png.data(), png.size()) && file.Commit();
}

}  // namespace ui
