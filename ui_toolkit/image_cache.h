// The decoded images of one skin. Each file is decoded once, whether it decodes or not: a missing
// or broken file is remembered as bad and not read again. The cache owns the images; the
// pointers it returns live until Clear or its destruction. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ui_toolkit/canvas.h"
#include "ui_toolkit/skin_archive.h"

namespace ui {

class ImageCache {
 public:
  using Decoder = std::function<std::unique_ptr<Image>(const std::string& bytes)>;

  // decoder: ui::DecodePng unless a test passes its own.
  explicit ImageCache(Decoder decoder = Decoder());
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Decoded pixels one skin may hold (4 bytes a pixel); the built-in skin needs about 20 MiB.
  static constexpr int64_t kMaxDecodedBytes = 128ll * 1024 * 1024;

  // The image of file (UTF-8 path inside skin); null when skin is null, the entry is missing,
  // it does not decode, or its pixels would take the skin past kMaxDecodedBytes.
  const Image* Get(const SkinArchive* skin, const std::string& file);
  // Forgets every image (another skin was set).
  void Clear() {
    images_.clear();
    decoded_bytes_ = 0;
  }

 private:
  Decoder decoder_;
  std::map<std::string, std::unique_ptr<Image>> images_;  // null: known bad
  int64_t decoded_bytes_ = 0;
};

}  // namespace ui
