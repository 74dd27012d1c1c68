// Test doubles for the toolkit's drawing: a canvas that records what controls draw, images that
// are only a size, and a skin whose "PNG" entries read "IMG <w>x<h>".
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "ui_toolkit/canvas.h"
#include "ui_toolkit/image_cache.h"
#include "ui_toolkit/skin_archive.h"

namespace ui_test {

class FakeImage : public ui::Image {
 public:
  FakeImage(int width, int height) : width_(width), height_(height) {}
  int width() const override { return width_; }
  int height() const override { return height_; }

 private:
  int width_;
  int height_;
};

// Decodes "IMG <w>x<h>"; anything else is no image.
inline ui::ImageCache::Decoder FakeDecoder(int* decode_count = nullptr) {
  return [decode_count](const std::string& bytes) -> std::unique_ptr<ui::Image> {
    if (decode_count != nullptr) ++*decode_count;
    int width = 0;
    int height = 0;
    if (std::sscanf(bytes.c_str(), "IMG %dx%d", &width, &height) != 2) return nullptr;
    return std::make_unique<FakeImage>(width, height);
  };
}

// A skin archive of the given entries, written into temp.
inline std::shared_ptr<ui::SkinArchive> MakeSkin(const vela_test::TempDir& temp,
                                                 const std::vector<vela_test::ZipMember>& entries) {
  const std::string path = temp.Join("skin.zip");
  if (!vela_test::WriteZip(path, entries)) return nullptr;
  std::string error;
  return ui::SkinArchive::OpenFile(path, &error);
}

struct DrawnImage {
  const ui::Image* image;
  ui::Rect dest;
  ui::Rect source;
  ui::Rect corner;
  int fade;
};

struct DrawnText {
  std::string text;
  ui::Rect rect;
  ui::FontSpec font;
  uint32_t argb;
  unsigned align;
};

// Lines are font.size pixels high and hold width / (font.size / 2) characters (bytes).
class FakeCanvas : public ui::Canvas {
 public:
  void DrawImage(const ui::Image& image, const ui::Rect& dest, const ui::Rect& source,
                 const ui::Rect& corner, uint8_t fade) override {
    images.push_back({&image, dest, source, corner, fade});
  }
  void FillRect(const ui::Rect& rect, uint32_t argb) override {
    fills.push_back(rect);
    fill_colors.push_back(argb);
  }
  void DrawTextIn(const std::string& utf8, const ui::Rect& rect, const ui::FontSpec& font,
                uint32_t argb, unsigned align) override {
    texts.push_back({utf8, rect, font, argb, align});
  }
  int MeasureTextHeight(const std::string& utf8, int width, const ui::FontSpec& font) override {
    const int char_width = font.size / 2 > 0 ? font.size / 2 : 1;
    const size_t per_line = width / char_width > 0 ? static_cast<size_t>(width / char_width) : 1;
    const size_t lines = (utf8.size() + per_line - 1) / per_line;
    return static_cast<int>(lines > 0 ? lines : 1) * font.size;
  }
  void PushClip(const ui::Rect& rect) override { clips.push_back(rect); ++depth; }
  void PopClip() override { --depth; }

  std::vector<DrawnImage> images;
  std::vector<ui::Rect> fills;
  std::vector<uint32_t> fill_colors;
  std::vector<DrawnText> texts;
  std::vector<ui::Rect> clips;
  int depth = 0;
};

inline bool SameRect(const ui::Rect& a, const ui::Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace ui_test
