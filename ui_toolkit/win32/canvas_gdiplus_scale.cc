// Scaling premultiplied pixels with cairo's sampling. GDI+ is not asked to scale: Wine's GDI+
// samples half a source pixel off (pixel centres at whole coordinates) and leaves out a
// destination row at some offsets, so the same skin would look different there.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ui_toolkit/win32/canvas_gdiplus.h"

namespace ui {
namespace {

// Weights are fixed-point with this many fraction bits; two passes multiply them.
constexpr int kWeightBits = 14;
constexpr int32_t kWeightOne = 1 << kWeightBits;

// For each destination index along one axis, the source indices it is made of and their
// weights (summing to kWeightOne).
struct AxisFilter {
  std::vector<int> start;  // per destination index: where its taps begin in index/weight
  std::vector<int> count;  // and how many there are
  std::vector<int> index;  // source index of each tap
  std::vector<int32_t> weight;
};

void AddTaps(AxisFilter* filter, const std::vector<std::pair<int, double>>& taps) {
  filter->start.push_back(static_cast<int>(filter->index.size()));
  filter->count.push_back(static_cast<int>(taps.size()));
  int32_t total = 0;
  for (const auto& tap : taps) {
    const int32_t weight = static_cast<int32_t>(std::lround(tap.second * kWeightOne));
    filter->index.push_back(tap.first);
    filter->weight.push_back(weight);
    total += weight;
  }
  // Rounding must not brighten or darken: the largest tap takes the difference.
  auto first = filter->weight.end() - static_cast<std::ptrdiff_t>(taps.size());
  *std::max_element(first, filter->weight.end()) += kWeightOne - total;
}

// Enlarging: bilinear between the two nearest pixel centres (centres at half coordinates, as
// cairo has them), the border pixels repeated outside. Shrinking: the average of the source
// area a destination pixel covers, each source pixel weighted by how much of it is covered.
AxisFilter MakeFilter(int source_length, int dest_length) {
  AxisFilter filter;
  const double scale = static_cast<double>(source_length) / dest_length;
  std::vector<std::pair<int, double>> taps;
  for (int d = 0; d < dest_length; ++d) {
    taps.clear();
    if (scale <= 1.0) {
      const double centre = (d + 0.5) * scale - 0.5;
      const int below = static_cast<int>(std::floor(centre));
      const double above_share = centre - below;
      taps.emplace_back(std::clamp(below, 0, source_length - 1), 1.0 - above_share);
      taps.emplace_back(std::clamp(below + 1, 0, source_length - 1), above_share);
    } else {
      const double low = d * scale, high = (d + 1) * scale;
      const int last = std::min(static_cast<int>(std::ceil(high)), source_length);
      for (int s = static_cast<int>(std::floor(low)); s < last; ++s) {
        const double covered = std::min(high, s + 1.0) - std::max(low, static_cast<double>(s));
        if (covered > 0) taps.emplace_back(s, covered / scale);
      }
    }
    AddTaps(&filter, taps);
  }
  return filter;
}

}  // namespace

void ScalePixels(const uint32_t* source, int source_stride, int source_width, int source_height,
                 uint32_t* dest, int dest_width, int dest_height) {
  if (source_width <= 0 || source_height <= 0 || dest_width <= 0 || dest_height <= 0) return;
  const AxisFilter columns = MakeFilter(source_width, dest_width);
  const AxisFilter rows = MakeFilter(source_height, dest_height);
  // One destination row at a time: its source rows are filtered across and summed in, so the
  // memory needed is one row, however large the picture.
  std::vector<int64_t> sum(static_cast<size_t>(dest_width) * 4);
  std::vector<int32_t> across(static_cast<size_t>(dest_width) * 4);
  for (int y = 0; y < dest_height; ++y) {
    std::fill(sum.begin(), sum.end(), 0);
    for (int r = rows.start[y]; r < rows.start[y] + rows.count[y]; ++r) {
      const uint32_t* line = source + static_cast<size_t>(rows.index[r]) * source_stride;
      for (int x = 0; x < dest_width; ++x) {
        int32_t channels[4] = {0, 0, 0, 0};
        for (int c = columns.start[x]; c < columns.start[x] + columns.count[x]; ++c) {
          const uint32_t pixel = line[columns.index[c]];
          const int32_t weight = columns.weight[c];
          for (int k = 0; k < 4; ++k)
            channels[k] += static_cast<int32_t>((pixel >> (8 * k)) & 0xff) * weight;
        }
        for (int k = 0; k < 4; ++k) across[static_cast<size_t>(x) * 4 + k] = channels[k];
      }
      const int64_t weight = rows.weight[r];
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += across[i] * weight;
    }
    uint32_t* out = dest + static_cast<size_t>(y) * dest_width;
    constexpr int kShift = 2 * kWeightBits;
    for (int x = 0; x < dest_width; ++x) {
      uint32_t pixel = 0;
      for (int k = 0; k < 4; ++k) {
        const int64_t value =
            (sum[static_cast<size_t>(x) * 4 + k] + (int64_t{1} << (kShift - 1))) >> kShift;
        pixel |= static_cast<uint32_t>(std::clamp<int64_t>(value, 0, 255)) << (8 * k);
      }
      out[x] = pixel;
    }
  }
}

}  // namespace ui
