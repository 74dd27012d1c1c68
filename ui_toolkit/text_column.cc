/*
 * Cuts long text into blocks, stacks them by height and draws those in view. New text or a changed
 * format drops the layouts, returns to estimated heights and restacks; LayOutVisible then puts
 * real heights in place near the view, and Draw paints what has been laid out. Bytes and area of
 * finished layouts feed the estimates for the rest. LayOutVisible does nothing until SetFormat has
 * given a width.
 */
#include "ui_toolkit/text_column.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace ui {
namespace {

std::atomic<int64_t> g_text_layouts{0};

// A line is cut after a space only when that keeps at least three quarters of the block.
constexpr size_t kSpaceSearchDivisor = 4;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where a block of text starting at start and at most max_bytes long ends.
size_t CutPoint(const std::string& text, size_t start, size_t max_bytes) {
  // The caller must have more than max_bytes left from start, since text[limit] is read below.
  // With max_bytes 2048 the search covers the last 512 bytes, so a cut after a space gives a block
  // of 1537 to 2048 bytes.
  const size_t limit = start + max_bytes;
  const size_t earliest = limit - max_bytes / kSpaceSearchDivisor;
  for (size_t i = limit; i > earliest; --i) {
    if (text[i - 1] == ' ') return i;
  }
  size_t cut = limit;
  while (cut > start + 1 && IsContinuationByte(text[cut])) --cut;
  // Nothing but continuation bytes: not UTF-8 anyway, cut where the limit is.
  return cut > start + 1 ? cut : limit;
}

}  // namespace

int64_t TextLayoutsMade() { return g_text_layouts.load(); }
void CountTextLayout() { ++g_text_layouts; }

std::vector<TextBlockRange> SplitIntoBlocks(const std::string& utf8, size_t max_bytes) {
  std::vector<TextBlockRange> blocks;
  // At zero, CutPoint would return start itself and the cutting loop would never advance.
  if (max_bytes == 0) max_bytes = 1;
  bool open = false;
  TextBlockRange current;
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t line_end = utf8.find('\n', pos);
    if (line_end == std::string::npos) line_end = utf8.size();
    size_t content_end = line_end;
    if (content_end > pos && utf8[content_end - 1] == '\r') --content_end;
    // Measured from the block's start, so line breaks inside it count. With max_bytes 10,
    // "abc\ndefg\nhij" gives [0, 8) and [9, 12).
    if (open && content_end - current.begin <= max_bytes) {
      current.end = content_end;
    } else {
      if (open) blocks.push_back(current);
      size_t start = pos;
      while (content_end - start > max_bytes) {
        const size_t cut = CutPoint(utf8, start, max_bytes);
        blocks.push_back({start, cut});
        start = cut;
      }
      // The tail of a cut line stays open, so short lines after it can still join.
      current = {start, content_end};
      open = true;
    }
    pos = line_end + 1;
  }
  if (open) blocks.push_back(current);
  return blocks;
}

void TextColumn::SetText(std::string utf8) {
  text_ = std::move(utf8);
  blocks_.clear();
  for (const TextBlockRange& range : SplitIntoBlocks(text_, kMaxBlockBytes)) {
    Block block;
    block.range = range;
    blocks_.push_back(std::move(block));
  }
  // Cleared before the estimates, which would otherwise use the old text's average.
  laid_out_ = 0;
  laid_bytes_ = 0;
  laid_area_ = 0;
  for (Block& block : blocks_) block.height = Estimate(block);
  Restack();
}

bool TextColumn::SetFormat(int width, const FontSpec& font, unsigned align) {
  if (width == width_ && align == align_ && font.face == font_.face && font.size == font_.size &&
      font.bold == font_.bold && font.italic == font_.italic && font.underline == font_.underline) {
    return false;
  }
  width_ = width;
  font_ = font;
  align_ = align;
  laid_out_ = 0;
  laid_bytes_ = 0;
  laid_area_ = 0;
  for (Block& block : blocks_) {
    block.layout.reset();
    block.height = Estimate(block);
  }
  Restack();
  return true;
}

int TextColumn::Estimate(const Block& block) const {
  const int line = std::max(font_.size, 1);
  const int width = std::max(width_, 1);
  const double bytes = static_cast<double>(block.range.end - block.range.begin);
  // Before any block was laid out: a byte is half a font size wide, a line 1.2 sizes high.
  const double area_per_byte = laid_bytes_ > 0 ? laid_area_ / laid_bytes_ : line * line * 0.6;
  // With font size 10, width 300 and nothing laid out, 2000 bytes give 2000 * 60 / 300 = 400
  // pixels. The cap keeps the cast to int in range, and an empty block still gets one font size.
  const double height = std::ceil(bytes * area_per_byte / width);
  return std::max(line, static_cast<int>(std::min(height, 1e8)));
}

void TextColumn::Restack() {
  int top = 0;
  for (Block& block : blocks_) {
    block.top = top;
    top += block.height;
  }
  height_ = top;
}

// Finds the last block whose top is at or above y: with tops 0, 40 and 90, y 60 gives block 1. The
// search needs the ascending tops Restack leaves; y past the end gives the last block.
size_t TextColumn::BlockAt(int y) const {
  if (blocks_.empty()) return 0;
  auto after = std::upper_bound(blocks_.begin(), blocks_.end(), y,
                                [](int value, const Block& block) { return value < block.top; });
  return after == blocks_.begin() ? 0 : static_cast<size_t>(after - blocks_.begin()) - 1;
}

void TextColumn::LayOutVisible(Canvas& canvas, int top, int bottom, int* anchor_y) {
  if (blocks_.empty() || width_ < 0) return;
  const int margin = std::max(bottom - top, 0) / 2;
  const size_t anchor = BlockAt(*anchor_y);
  const int anchor_offset = *anchor_y - blocks_[anchor].top;
  // Each pass lays out at least one more block, so this ends.
  for (size_t pass = 0; pass <= blocks_.size(); ++pass) {
    bool laid = false;
    for (size_t i = BlockAt(top - margin); i < blocks_.size() && blocks_[i].top < bottom + margin;
         ++i) {
      Block& block = blocks_[i];
      if (block.layout) continue;
      const size_t bytes = block.range.end - block.range.begin;
      block.layout = canvas.LayOutText(text_.substr(block.range.begin, bytes), width_, font_, align_);
      block.height = block.layout->Height();
      laid_bytes_ += static_cast<double>(bytes);
      laid_area_ += static_cast<double>(block.height) * std::max(width_, 1);
      ++laid_out_;
      laid = true;
    }
    if (!laid) return;
    for (Block& block : blocks_) {
      if (!block.layout) block.height = Estimate(block);
    }
    Restack();
    // The anchor keeps its offset within its block, capped when the block turns out shorter. If
    // the blocks above grow by 30, the anchor and the view both move down 30.
    const int moved = blocks_[anchor].top + std::min(anchor_offset, blocks_[anchor].height);
    top += moved - *anchor_y;
    bottom += moved - *anchor_y;
    *anchor_y = moved;
  }
}

void TextColumn::Draw(Canvas& canvas, int x, int y, uint32_t argb) const {
  const Rect clip = canvas.ClipBounds();
  if (clip.empty() || blocks_.empty()) return;
  for (size_t i = BlockAt(clip.top - y); i < blocks_.size(); ++i) {
    const Block& block = blocks_[i];
    if (y + block.top >= clip.bottom) break;
    // A block without a layout leaves a gap of its estimated height.
    if (block.layout && y + block.top + block.height > clip.top)
      canvas.DrawLayout(*block.layout, x, y + block.top, argb);
  }
}

}  // namespace ui
