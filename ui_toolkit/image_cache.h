// The decoded images of one skin. Each file is decoded once, whether it decodes or not: a missing
// or broken file is remembered as bad and not read again. The cache owns the images; the
// pointers it returns live until Clear or its destruction. UI thread only: every cache of the
// process draws on one budget of decoded pixels.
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
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // Pixels of one picture. The built-in skin's largest is the 8280 x 360 animation strip (3 Mi);
  // a channel's background drawn natively at 300 percent (2190 x 1500) fits as well.
  static constexpr int64_t kMaxPicturePixels = 4ll * 1024 * 1024;
  // Decoded pixels (4 bytes each) that every cache of the process holds together: both windows
  // are open at once, so a budget per window would let each skin take it twice. The built-in
  // skin needs about 20 MiB; four pictures of the largest size fit.
  static constexpr int64_t kMaxDecodedBytes = 64ll * 1024 * 1024;

  // The image of file (UTF-8 path inside skin); null when skin is null, the entry is missing,
  // it does not decode, it is larger than kMaxPicturePixels, or its pixels would take the
  // process past kMaxDecodedBytes. A PNG's size is read from its header before it is decoded,
  // so a refused picture (logged at ERROR) never takes memory.
  const Image* Get(const SkinArchive* skin, const std::string& file);
  // Forgets every image (another skin was set) and gives its pixels back to the budget.
  void Clear();

  // Decoded bytes held by every cache of the process.
  static int64_t TotalDecodedBytes();

 private:
  // False (logged) when a picture of width x height may not be decoded now.
  bool Admits(const std::string& file, int64_t width, int64_t height) const;
  void Keep(int64_t bytes);

  Decoder decoder_;
  std::map<std::string, std::unique_ptr<Image>> images_;  // null: known bad
  int64_t decoded_bytes_ = 0;  // this cache's share of the process's total
};

}  // namespace ui
