// How a picture with corners is cut: the source and destination rectangles split at the corner
// margins into three columns and three rows, the same for every canvas.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ui_toolkit/geometry.h"

namespace ui {

// Column edges (x) and row edges (y) of the nine parts, in the source and in the destination.
struct NineGrid {
  int src_x[4], src_y[4], dst_x[4], dst_y[4];
};

// Margins a and b of a length, shrunk in proportion when together they exceed it.
inline void FitMargins(int length, int* a, int* b) {
  *a = std::max(*a, 0);
  *b = std::max(*b, 0);
  if (*a + *b <= length) return;
  const int total = *a + *b;
  *a = static_cast<int>(static_cast<int64_t>(*a) * length / total);
  *b = length - *a;
}

// One axis: the margins keep their size in the destination (shrunk when they do not fit) while
// the middle stretches.
inline void SplitAxis(int src0, int src1, int dst0, int dst1, int m0, int m1, int* src, int* dst) {
  FitMargins(src1 - src0, &m0, &m1);
  int d0 = m0, d1 = m1;
  FitMargins(dst1 - dst0, &d0, &d1);
  src[0] = src0, src[1] = src0 + m0, src[2] = src1 - m1, src[3] = src1;
  dst[0] = dst0, dst[1] = dst0 + d0, dst[2] = dst1 - d1, dst[3] = dst1;
}

// src must lie inside the picture; corner holds the left, top, right and bottom margins.
inline NineGrid SplitNineGrid(const Rect& src, const Rect& dest, const Rect& corner) {
  NineGrid grid;
  SplitAxis(src.left, src.right, dest.left, dest.right, corner.left, corner.right, grid.src_x,
            grid.dst_x);
  SplitAxis(src.top, src.bottom, dest.top, dest.bottom, corner.top, corner.bottom, grid.src_y,
            grid.dst_y);
  return grid;
}

}  // namespace ui
