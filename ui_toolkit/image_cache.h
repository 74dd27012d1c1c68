// The decoded images of one skin. Each file is decoded once, whether it decodes or not: a missing
// or broken file is remembered as bad and not read again. The cache owns the images; the
// pointers it returns live until Clear or its destruction. UI thread only.
#pragma once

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

  // The image of file (UTF-8 path inside skin); null when skin is null, the entry is missing or
  // it does not decode.
  const Image* Get(const SkinArchive* skin, const std::string& file);
  // Forgets every image (another skin was set).
  void Clear() { images_.clear(); }

 private:
  Decoder decoder_;
  std::map<std::string, std::unique_ptr<Image>> images_;  // null: known bad
};

}  // namespace ui
