// Plain geometry of the toolkit: rectangles and sizes in pixels.
#pragma once

namespace ui {

struct Size {
  int cx = 0;
  int cy = 0;
};

// Left and top inside, right and bottom outside, as the layout's "pos" and "source" give them.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

}  // namespace ui
