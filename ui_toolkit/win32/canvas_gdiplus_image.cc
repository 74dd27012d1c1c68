// Pictures for GDI+: starting GDI+, PNG decoding (bounded before GDI+ allocates) and encoding,
// the image class with its kept scaled copies, and painting a whole picture into a PNG file.
#include <windows.h>
// GDI+ needs the COM declarations before it.
#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "kd_common/os/file_io.h"
#include "kd_common/other/other.h"
#include "ui_toolkit/win32/canvas_gdiplus.h"
#include "ui_toolkit/png_header.h"

namespace ui {
namespace {

// Bytes held in scaled copies by every image together (UI thread only): a skin that draws many
// pictures at many sizes draws the rest without keeping copies.
int64_t g_scaled_bytes = 0;
constexpr int64_t kMaxScaledBytes = 64ll * 1024 * 1024;
// A PNG written by GDI+ for a picture of kMaxImagePixels stays far below this.
constexpr uint64_t kMaxEncodedBytes = 256ull * 1024 * 1024;

// Releases a COM interface when it goes.
template <typename T>
struct ComRelease {
  void operator()(T* object) const {
    if (object) object->Release();
  }
};
using StreamPtr = std::unique_ptr<IStream, ComRelease<IStream>>;

// GDI+'s PNG encoder; false when GDI+ has none.
bool PngEncoder(CLSID* clsid) {
  UINT count = 0, bytes = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) return false;
  std::vector<uint64_t> buffer((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  if (Gdiplus::GetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (codecs[i].MimeType && wcscmp(codecs[i].MimeType, L"image/png") == 0) {
      *clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

bool StartGdiplus() {
  static const bool started = [] {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    const Gdiplus::Status status = Gdiplus::GdiplusStartup(&token, &input, nullptr);
    if (status != Gdiplus::Ok)
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "GDI+ does not start: status %d",
             static_cast<int>(status));
    return status == Gdiplus::Ok;
  }();
  return started;
}

// --- GdiplusImage ---

std::unique_ptr<GdiplusImage> GdiplusImage::Create(int width, int height) {
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxImagePixels)
    return nullptr;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[count]);
  if (!pixels) return nullptr;
  memset(pixels.get(), 0, count * sizeof(uint32_t));
  return std::unique_ptr<GdiplusImage>(new GdiplusImage(width, height, std::move(pixels)));
}

GdiplusImage::GdiplusImage(int width, int height, std::unique_ptr<uint32_t[]> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {}

GdiplusImage::~GdiplusImage() { ForgetScaled(); }

uint32_t GdiplusImage::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<size_t>(y) * width_ + x];
}

std::unique_ptr<Gdiplus::Bitmap> GdiplusImage::View(int x, int y, int width, int height) const {
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > width_ || y + height > height_)
    return nullptr;
  if (!StartGdiplus()) return nullptr;
  auto* scan0 = reinterpret_cast<BYTE*>(pixels_.get() + static_cast<size_t>(y) * width_ + x);
  auto view =
      std::make_unique<Gdiplus::Bitmap>(width, height, width_ * 4, PixelFormat32bppPARGB, scan0);
  if (view->GetLastStatus() != Gdiplus::Ok) return nullptr;
  return view;
}

void GdiplusImage::ForgetScaled() const {
  for (auto& entry : scaled_) {
    g_scaled_bytes -= int64_t{4} * entry.second->width() * entry.second->height();
  }
  scaled_.clear();
}

const GdiplusImage* GdiplusImage::Scaled(int sx0, int sy0, int sx1, int sy1, int width,
                                         int height) const {
  // Small parts are cheap to scale each time; a few large ones (backgrounds, bars at each DPI)
  // are what repaints spend their time on.
  constexpr int64_t kMinPixels = 64 * 64;
  constexpr int64_t kMaxPixels = 4 * 1024 * 1024;
  constexpr size_t kMaxEntries = 8;
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (pixels < kMinPixels || pixels > kMaxPixels) return nullptr;
  const std::array<int, 6> key{sx0, sy0, sx1, sy1, width, height};
  const auto found = scaled_.find(key);
  if (found != scaled_.end()) return found->second.get();
  if (scaled_.size() >= kMaxEntries) ForgetScaled();
  if (g_scaled_bytes + 4 * pixels > kMaxScaledBytes) return nullptr;
  std::unique_ptr<GdiplusImage> scaled = ScaledCopy(sx0, sy0, sx1, sy1, width, height);
  if (!scaled) return nullptr;
  g_scaled_bytes += 4 * pixels;
  const GdiplusImage* kept = scaled.get();
  scaled_[key] = std::move(scaled);
  return kept;
}

std::unique_ptr<GdiplusImage> GdiplusImage::ScaledCopy(int sx0, int sy0, int sx1, int sy1,
                                                       int width, int height) const {
  if (sx0 < 0 || sy0 < 0 || sx1 > width_ || sy1 > height_ || sx1 <= sx0 || sy1 <= sy0)
    return nullptr;
  std::unique_ptr<GdiplusImage> scaled = Create(width, height);
  if (!scaled) return nullptr;
  ScalePixels(pixels_.get() + static_cast<size_t>(sy0) * width_ + sx0, width_, sx1 - sx0, sy1 - sy0,
              scaled->pixels(), width, height);
  return scaled;
}

// --- Painting ---

void PaintPixels(void* bits, int width, int height, const std::function<void(Canvas&)>& paint) {
  if (bits == nullptr || width <= 0 || height <= 0) return;
  memset(bits, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  if (!StartGdiplus()) return;
  Gdiplus::Bitmap target(width, height, width * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits));
  if (target.GetLastStatus() != Gdiplus::Ok) return;
  GdiplusCanvas canvas(&target);
  paint(canvas);
}

std::unique_ptr<RasterImage> NewRasterImage(int width, int height) {
  return GdiplusImage::Create(width, height);
}

void PaintRaster(RasterImage* image, const std::function<void(Canvas&)>& paint) {
  // Every RasterImage of this platform is a GdiplusImage.
  auto* picture = static_cast<GdiplusImage*>(image);
  PaintPixels(picture->pixels(), picture->width(), picture->height(), paint);
}

// --- PNG ---

std::unique_ptr<Image> GdiplusDecodePng(const std::string& bytes) {
  if (!PngHeaderAcceptable(bytes) || bytes.size() > UINT_MAX || !StartGdiplus()) return nullptr;
  StreamPtr stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()),
                                     static_cast<UINT>(bytes.size())));
  if (!stream) return nullptr;
  // The decoder reads from the stream for as long as the bitmap lives: it goes first.
  std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream.get(), FALSE));
  if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok) return nullptr;
  const UINT width = decoded->GetWidth(), height = decoded->GetHeight();
  // Create refuses a size above the bound, whatever size the decoder found.
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return nullptr;
  std::unique_ptr<GdiplusImage> image =
      GdiplusImage::Create(static_cast<int>(width), static_cast<int>(height));
  if (!image) return nullptr;
  Gdiplus::BitmapData data = {};
  data.Width = width;
  data.Height = height;
  data.Stride = static_cast<INT>(width * 4);
  data.PixelFormat = PixelFormat32bppPARGB;
  data.Scan0 = image->pixels();
  Gdiplus::Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  // Into the image's own memory, converted to premultiplied on the way.
  if (decoded->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                        PixelFormat32bppPARGB, &data) != Gdiplus::Ok) {
    return nullptr;
  }
  decoded->UnlockBits(&data);
  return image;
}

bool EncodePng(const GdiplusImage& image, std::string* out) {
  out->clear();
  CLSID png;
  if (!StartGdiplus() || !PngEncoder(&png)) return false;
  std::unique_ptr<Gdiplus::Bitmap> bitmap = image.View(0, 0, image.width(), image.height());
  IStream* raw = nullptr;
  if (!bitmap || CreateStreamOnHGlobal(nullptr, TRUE, &raw) != S_OK) return false;
  StreamPtr stream(raw);
  if (bitmap->Save(stream.get(), &png, nullptr) != Gdiplus::Ok) return false;
  STATSTG stat = {};
  if (stream->Stat(&stat, STATFLAG_NONAME) != S_OK || stat.cbSize.QuadPart > kMaxEncodedBytes)
    return false;
  LARGE_INTEGER start = {};
  if (stream->Seek(start, STREAM_SEEK_SET, nullptr) != S_OK) return false;
  out->resize(static_cast<size_t>(stat.cbSize.QuadPart));
  ULONG read = 0;
  if (!out->empty() && (stream->Read(&(*out)[0], static_cast<ULONG>(out->size()), &read) != S_OK ||
                        read != out->size())) {
    out->clear();
    return false;
  }
  return !out->empty();
}

bool GdiplusRenderToPng(int width, int height, const std::function<void(Canvas&)>& paint,
                        const std::string& path) {
  std::unique_ptr<GdiplusImage> image = GdiplusImage::Create(width, height);
  if (!image) return false;
  PaintPixels(image->pixels(), width, height, paint);
  std::string png;
  if (!EncodePng(*image, &png)) return false;
  // Readers of the folder see the whole picture or none.
  kd_common::os::AtomicFile file(path);
  return file.Open() && file.Write(png.data(), png.size()) && file.Commit();
}

}  // namespace ui
