// TextColumn: long text wrapped at one width, cut into blocks that are laid out one at a time,
// only when they come near the visible part, and kept until the text, width or font changes.
// A block holds whole paragraphs up to kMaxBlockBytes; a longer paragraph is cut into blocks of
// its own, since laying out one huge paragraph takes time that grows faster than its length.
// Blocks not yet laid out count with an estimated height, so a column of a megabyte shows its
// first lines after laying out a few kilobytes. UI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ui_toolkit/canvas.h"

namespace ui {

constexpr size_t kMaxBlockBytes = 2048;

// Byte range [begin, end) of a block in the text.
struct TextBlockRange {
  size_t begin = 0;
  size_t end = 0;
};

// Cuts utf8 into blocks: whole lines joined while they stay within max_bytes (the line break
// between two blocks is dropped, since a block ends its line anyway), a longer line cut after
// its last space in the block's final quarter, else at a character boundary. Every byte but
// those dropped line breaks (and the '\r' before them) belongs to one block; empty text gives
// none.
std::vector<TextBlockRange> SplitIntoBlocks(const std::string& utf8, size_t max_bytes);

class TextColumn {
 public:
  // New text: every block is to be laid out again.
  void SetText(std::string utf8);
  // Width, font and alignment of the lines; a change drops the layouts made. True on a change.
  bool SetFormat(int width, const FontSpec& font, unsigned align);
  bool empty() const { return blocks_.empty(); }

  // Lays out the blocks that meet [top - margin, bottom + margin) in column pixels, until the
  // blocks there are all laid out (a laid-out block may be lower or taller than its estimate
  // and bring others into the range). *anchor_y, a position in the column, is moved with the
  // block it lies in, so what was at the top of the view stays there.
  void LayOutVisible(Canvas& canvas, int top, int bottom, int* anchor_y);
  // All blocks laid out (small text, or a test).
  bool AllLaidOut() const { return laid_out_ == blocks_.size(); }

  // Height of the whole column, estimated for blocks not laid out.
  int Height() const { return height_; }
  // Draws the laid-out blocks inside the canvas's clip, the column's top at (x, y).
  void Draw(Canvas& canvas, int x, int y, uint32_t argb) const;

 private:
  struct Block {
    TextBlockRange range;
    int top = 0;
    int height = 0;
    std::unique_ptr<TextLayout> layout;
  };

  int Estimate(const Block& block) const;
  void Restack();
  size_t BlockAt(int y) const;

  std::string text_;
  std::vector<Block> blocks_;
  int width_ = -1;
  FontSpec font_;
  unsigned align_ = 0;
  size_t laid_out_ = 0;
  int height_ = 0;
  // What the laid-out blocks held: bytes, and pixels of height times width, for estimates.
  double laid_bytes_ = 0;
  double laid_area_ = 0;
};

}  // namespace ui
