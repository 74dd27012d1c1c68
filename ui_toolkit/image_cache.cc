#include "ui_toolkit/image_cache.h"

namespace ui {

ImageCache::ImageCache(Decoder decoder) : decoder_(std::move(decoder)) {
  if (!decoder_) decoder_ = [](const std::string& bytes) { return DecodePng(bytes); };
}

const Image* ImageCache::Get(const SkinArchive* skin, const std::string& file) {
  if (skin == nullptr || file.empty()) return nullptr;
  auto found = images_.find(file);
  if (found != images_.end()) return found->second.get();
  std::string bytes;
  std::unique_ptr<Image> image;
  if (skin->Read(file, &bytes)) image = decoder_(bytes);
  if (image) {
    const int64_t size = int64_t{4} * image->width() * image->height();
    if (decoded_bytes_ + size > kMaxDecodedBytes) {
      image.reset();  // a skin of many large pictures draws what fits, nothing more
    } else {
      decoded_bytes_ += size;
    }
  }
  return images_.emplace(file, std::move(image)).first->second.get();
}

}  // namespace ui
