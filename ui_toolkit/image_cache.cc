#include "ui_toolkit/image_cache.h"

#include "kd_common/other/other.h"
#include "ui_toolkit/png_header.h"

namespace ui {
namespace {

// Decoded bytes of every cache together (UI thread only).
int64_t g_decoded_bytes = 0;

int64_t DecodedBytes(int64_t width, int64_t height) { return 4 * width * height; }

}  // namespace

ImageCache::ImageCache(Decoder decoder) : decoder_(std::move(decoder)) {
  if (!decoder_) decoder_ = [](const std::string& bytes) { return DecodePng(bytes); };
}

ImageCache::~ImageCache() { Clear(); }

void ImageCache::Clear() {
  images_.clear();
  g_decoded_bytes -= decoded_bytes_;
  decoded_bytes_ = 0;
}

int64_t ImageCache::TotalDecodedBytes() { return g_decoded_bytes; }

bool ImageCache::Admits(const std::string& file, int64_t width, int64_t height) const {
  // Each side first: two sides of 2^32 would overflow the product.
  if (width > kMaxPicturePixels || height > kMaxPicturePixels ||
      width * height > kMaxPicturePixels) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "picture refused, %lldx%lld is past %lld pixels: %s",
           static_cast<long long>(width), static_cast<long long>(height),
           static_cast<long long>(kMaxPicturePixels), file.c_str());
    return false;
  }
  // A skin of many large pictures draws what fits, nothing more.
  if (g_decoded_bytes + DecodedBytes(width, height) > kMaxDecodedBytes) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR,
           "picture refused, %lldx%lld would take the pictures past %lld bytes: %s",
           static_cast<long long>(width), static_cast<long long>(height),
           static_cast<long long>(kMaxDecodedBytes), file.c_str());
    return false;
  }
  return true;
}

void ImageCache::Keep(int64_t bytes) {
  decoded_bytes_ += bytes;
  g_decoded_bytes += bytes;
}

const Image* ImageCache::Get(const SkinArchive* skin, const std::string& file) {
  if (skin == nullptr || file.empty()) return nullptr;
  auto found = images_.find(file);
  if (found != images_.end()) return found->second.get();
  std::string bytes;
  std::unique_ptr<Image> image;
  int64_t width = 0;
  int64_t height = 0;
  const bool sized = skin->Read(file, &bytes) && PngSize(bytes, &width, &height);
  if (!bytes.empty() && (!sized || Admits(file, width, height))) image = decoder_(bytes);
  // The decoder's own size is what counts (and all there is for bytes that are no PNG).
  if (image && !Admits(file, image->width(), image->height())) image.reset();
  if (image) Keep(DecodedBytes(image->width(), image->height()));
  return images_.emplace(file, std::move(image)).first->second.get();
}

}  // namespace ui
