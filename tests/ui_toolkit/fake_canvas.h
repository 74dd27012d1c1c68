// Test doubles for the toolkit's drawing: a canvas that records what controls draw, images that
// are only a size, and a skin whose "PNG" entries read "IMG <w>x<h>".
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_fixture.h"
#include "ui_toolkit/canvas.h"
#include "ui_toolkit/image_cache.h"
#include "ui_toolkit/skin_archive.h"

namespace ui_test {

// Holds no pixels, so tests tell images apart by address or size.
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
  // The counter is captured as a pointer, so the caller's int must outlive every copy of the
  // decoder.
  return [decode_count](const std::string& bytes) -> std::unique_ptr<ui::Image> {
    // Counted before parsing, so a failed decode counts too.
    if (decode_count != nullptr) ++*decode_count;
    int width = 0;
    int height = 0;
    // Both numbers must be read: "IMG 12x" fills only the width, sscanf returns 1, and the result
    // is null.
    if (std::sscanf(bytes.c_str(), "IMG %dx%d", &width, &height) != 2) return nullptr;
    return std::make_unique<FakeImage>(width, height);
  };
}

// A skin archive of the given entries, written into temp.
inline std::shared_ptr<ui::SkinArchive> MakeSkin(const vela_test::TempDir& temp,
                                                 const std::vector<vela_test::ZipMember>& entries) {
  const std::string path = temp.Join("skin.zip");
  // The file name is fixed, so two skins in one temp directory share a path. A failed write gives
  // null, and the error text from OpenFile is dropped, so callers should check the pointer.
  if (!vela_test::WriteZip(path, entries)) return nullptr;
  std::string error;
  return ui::SkinArchive::OpenFile(path, &error);
}

struct DrawnImage {
  // Not owned: it points at the image passed to DrawImage and may be dereferenced only while that
  // image lives.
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

// A laid-out text as FakeCanvas cuts it into lines.
class FakeTextLayout : public ui::TextLayout {
 public:
  FakeTextLayout(std::vector<std::string> lines, int line_height)
      : lines_(std::move(lines)), line_height_(line_height) {}
  // Three lines of a 12-pixel font give 36.
  int Height() const override { return static_cast<int>(lines_.size()) * line_height_; }
  const std::vector<std::string>& lines() const { return lines_; }
  int line_height() const { return line_height_; }

 private:
  std::vector<std::string> lines_;
  int line_height_;
};

// A line that DrawLayout drew: its text and its top.
struct DrawnLine {
  std::string text;
  int y;
};

// Lines are font.size pixels high and hold width / (font.size / 2) characters (bytes); a line
// break starts a new line. Every text layout (LayOutText, DrawTextIn, MeasureTextHeight) counts
// in layouts.
class FakeCanvas : public ui::Canvas {
 public:
  void DrawImage(const ui::Image& image, const ui::Rect& dest, const ui::Rect& source,
                 const ui::Rect& corner, uint8_t fade) override {
    images.push_back({&image, dest, source, corner, fade});
  }
  void FillRect(const ui::Rect& rect, uint32_t argb) override {
    // fills and fill_colors grow together, so the same index in both describes one call.
    fills.push_back(rect);
    fill_colors.push_back(argb);
  }
  void DrawTextIn(const std::string& utf8, const ui::Rect& rect, const ui::FontSpec& font,
                uint32_t argb, unsigned align) override {
    ++layouts;
    texts.push_back({utf8, rect, font, argb, align});
  }
  int MeasureTextHeight(const std::string& utf8, int width, const ui::FontSpec& font) override {
    ++layouts;
    // A character is half the font size wide, but at least 1, which keeps sizes 0 and 1 from
    // dividing by zero. Size 12 gives 6, so a width of 60 holds 10 characters.
    const int char_width = font.size / 2 > 0 ? font.size / 2 : 1;
    const size_t per_line = width / char_width > 0 ? static_cast<size_t>(width / char_width) : 1;
    // Rounds up: 25 bytes at 10 per line give (25 + 9) / 10 = 3 lines, 36 pixels at size 12. Empty
    // text gives 0 here and is raised to one line below.
    const size_t lines = (utf8.size() + per_line - 1) / per_line;
    return static_cast<int>(lines > 0 ? lines : 1) * font.size;
  }
  std::unique_ptr<ui::TextLayout> LayOutText(const std::string& utf8, int width,
                                             const ui::FontSpec& font, unsigned) override {
    ++layouts;
    laid_out.push_back(utf8);
    const int char_width = font.size / 2 > 0 ? font.size / 2 : 1;
    const size_t per_line = width / char_width > 0 ? static_cast<size_t>(width / char_width) : 1;
    std::vector<std::string> lines;
    size_t start = 0;
    // The test is <= so that empty text still yields one line and a trailing break yields a last
    // empty one: "a\n" becomes "a" and "".
    while (start <= utf8.size()) {
      size_t end = utf8.find('\n', start);
      if (end == std::string::npos) end = utf8.size();
      // The at == start case emits one empty line for an empty paragraph. Otherwise the paragraph
      // is cut into pieces: "abcdefg" at 3 per line gives "abc", "def" and "g".
      for (size_t at = start; at < end || at == start; at += per_line)
        lines.push_back(utf8.substr(at, std::min(per_line, end - at)));
      start = end + 1;
    }
    return std::make_unique<FakeTextLayout>(std::move(lines), font.size);
  }
  void DrawLayout(const ui::TextLayout& layout, int x, int y, uint32_t argb) override {
    (void)x;
    (void)argb;
    // The cast is unchecked, so the layout must be a FakeTextLayout, such as LayOutText returns.
    const auto& fake = static_cast<const FakeTextLayout&>(layout);
    const ui::Rect clip = ClipBounds();
    for (size_t i = 0; i < fake.lines().size(); ++i) {
      const int top = y + static_cast<int>(i) * fake.line_height();
      // Records a line that is at least partly inside the clip; touching an edge is not enough.
      // With a clip of 0 to 20 and 10-pixel lines, a top of -5 is recorded, while -10 and 20 are
      // not.
      if (top < clip.bottom && top + fake.line_height() > clip.top)
        lines.push_back({fake.lines()[i], top});
    }
  }
  ui::Rect ClipBounds() const override {
    // Starts from a huge rectangle, so an empty stack clips nothing a test would draw. Each pushed
    // rectangle can then only narrow it.
    ui::Rect clip{-(1 << 20), -(1 << 20), 1 << 20, 1 << 20};
    for (const ui::Rect& rect : clip_stack) clip = ui::Intersect(clip, rect);
    return clip;
  }
  void PushClip(const ui::Rect& rect) override {
    clips.push_back(rect);
    clip_stack.push_back(rect);
    ++depth;
  }
  void PopClip() override {
    // Lowered even when the stack is empty, so a surplus PopClip shows as a negative depth and a
    // missing one as a positive depth.
    --depth;
    if (!clip_stack.empty()) clip_stack.pop_back();
  }

  std::vector<DrawnImage> images;
  std::vector<ui::Rect> fills;
  std::vector<uint32_t> fill_colors;
  std::vector<DrawnText> texts;
  // Every rectangle ever pushed; PopClip leaves this history alone and shortens only clip_stack.
  std::vector<ui::Rect> clips;
  std::vector<ui::Rect> clip_stack;
  std::vector<std::string> laid_out;  // the text of each LayOutText
  std::vector<DrawnLine> lines;       // what DrawLayout drew, in order
  int layouts = 0;
  int depth = 0;
};

inline bool SameRect(const ui::Rect& a, const ui::Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace ui_test
