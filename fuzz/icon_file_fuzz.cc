// The .ico reader on arbitrary bytes: whatever the directory says, every image it gives is a
// PNG of an acceptable size taken from inside the file, and together they are no larger than it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ui_toolkit/icon_file.h"
#include "ui_toolkit/png_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<ui::IconImage> images = ui::ReadIconFile(bytes);
  size_t total = 0;
  for (const ui::IconImage& image : images) {
    fuzz::Check(ui::PngHeaderAcceptable(image.png));
    fuzz::Check(image.width > 0 && image.height > 0);
    fuzz::Check(bytes.find(image.png) != std::string::npos);
    total += image.png.size();
  }
  fuzz::Check(total <= bytes.size());
  return 0;
}
