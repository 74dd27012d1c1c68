// The launch badge's animation: frames of a dark hexagon with "Downloading" in it, side by side,
// and a glowing comet running clockwise along the border; in frame i its middle is at i/count
// of the perimeter, counted from the top corner.
#include "artwork.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "draw_kit.h"
#include "palette.h"

namespace skin_gen {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kFrameSize = 360;
constexpr double kCenter = kFrameSize / 2.0;
constexpr double kRadius = 150;      // centre to corner; the glow's blur stays inside the frame
constexpr double kCornerRound = 18;  // how far from each corner the rounding starts
constexpr double kCometShare = 0.24; // of the perimeter
constexpr double kSampleStep = 1.5;  // px along the border between comet pieces
constexpr int kHaloBlur = 7;

struct Point {
  double x, y;
};

// Corner k of the upright hexagon of radius r, clockwise from the top.
Point Corner(int k, double r) {
  const double angle = -kPi / 2 + k * kPi / 3;
  return Point{kCenter + r * std::cos(angle), kCenter + r * std::sin(angle)};
}

// The hexagon with softened corners: each corner is cut at kCornerRound along both sides and
// bridged by a curve through it.
void HexagonPath(cairo_t* cr, double r) {
  cairo_new_sub_path(cr);
  const double cut = kCornerRound / r;  // the side of a regular hexagon equals its radius
  for (int k = 0; k < 6; ++k) {
    const Point prev = Corner(k + 5, r), at = Corner(k, r), next = Corner(k + 1, r);
    const Point in{at.x + (prev.x - at.x) * cut, at.y + (prev.y - at.y) * cut};
    const Point out{at.x + (next.x - at.x) * cut, at.y + (next.y - at.y) * cut};
    if (k == 0) cairo_move_to(cr, in.x, in.y); else cairo_line_to(cr, in.x, in.y);
    cairo_curve_to(cr, (in.x + 2 * at.x) / 3, (in.y + 2 * at.y) / 3, (out.x + 2 * at.x) / 3,
                   (out.y + 2 * at.y) / 3, out.x, out.y);
  }
  cairo_close_path(cr);
}

// The badge's border flattened to a polyline, measured from its topmost point, so the comet
// follows the rounded corners exactly.
class Border {
 public:
  Border() {
    Image scratch(1, 1);
    HexagonPath(scratch.cr(), kRadius);
    cairo_path_t* path = cairo_copy_path_flat(scratch.cr());
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
      const cairo_path_data_t& item = path->data[i];
      if (item.header.type == CAIRO_PATH_MOVE_TO || item.header.type == CAIRO_PATH_LINE_TO)
        Append(Point{path->data[i + 1].point.x, path->data[i + 1].point.y});
    }
    cairo_path_destroy(path);
    if (!points_.empty()) Append(points_.front());  // close the loop
    size_t top = 0;
    for (size_t i = 0; i < points_.size(); ++i) {
      if (points_[i].y < points_[top].y) top = i;
    }
    origin_ = points_.empty() ? 0 : at_[top];
  }

  double length() const { return at_.empty() ? 0 : at_.back(); }

  // The point at distance s (any real number, wrapped) clockwise from the top.
  Point Along(double s) const {
    if (points_.size() < 2 || length() <= 0) return Point{kCenter, kCenter};
    s = std::fmod(s + origin_, length());
    if (s < 0) s += length();
    const size_t next = static_cast<size_t>(std::upper_bound(at_.begin(), at_.end(), s) -
                                            at_.begin());
    const size_t b = std::min(std::max<size_t>(next, 1), points_.size() - 1);
    const size_t a = b - 1;
    const double span = at_[b] - at_[a];
    const double f = span > 0 ? (s - at_[a]) / span : 0;
    return Point{points_[a].x + (points_[b].x - points_[a].x) * f,
                 points_[a].y + (points_[b].y - points_[a].y) * f};
  }

 private:
  void Append(const Point& p) {
    const double step = points_.empty() ? 0
                                        : std::hypot(p.x - points_.back().x, p.y - points_.back().y);
    at_.push_back(at_.empty() ? 0 : at_.back() + step);
    points_.push_back(p);
  }

  std::vector<Point> points_;
  std::vector<double> at_;  // distance from the first point
  double origin_ = 0;       // distance of the topmost point
};

void Body(cairo_t* cr) {
  HexagonPath(cr, kRadius);
  cairo_pattern_t* fill = cairo_pattern_create_radial(kCenter, kCenter - 70, 10, kCenter,
                                                      kCenter, kRadius * 1.3);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0x24 / 255.0, 0x34 / 255.0, 0x52 / 255.0);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0x0c / 255.0, 0x13 / 255.0, 0x20 / 255.0);
  cairo_set_source(cr, fill);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(fill);
  SetColor(cr, Hex(0x2e4060));
  cairo_set_line_width(cr, 5);
  cairo_stroke(cr);
  HexagonPath(cr, kRadius - 14);
  SetColor(cr, Hex(0xffffff, 0.05));
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
}

// A download mark (arrow into a tray) over the word.
void Label(cairo_t* cr) {
  const double cx = kCenter, top = 66;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 5);
  SetColor(cr, kAccentLight);
  cairo_move_to(cr, cx, top);
  cairo_line_to(cr, cx, top + 30);
  cairo_move_to(cr, cx - 12, top + 19);
  cairo_line_to(cr, cx, top + 31);
  cairo_line_to(cr, cx + 12, top + 19);
  cairo_move_to(cr, cx - 20, top + 30);
  cairo_line_to(cr, cx - 20, top + 40);
  cairo_line_to(cr, cx + 20, top + 40);
  cairo_line_to(cr, cx + 20, top + 30);
  cairo_stroke(cr);
  TextStyle word;
  word.px = 34;
  word.bold = true;
  word.color = kWhite;
  DrawText(cr, "Downloading", word, kCenter - 110, 118, 220, 44);
}

// The comet: short pieces along the border, brighter towards its head.
void CometPieces(cairo_t* cr, const Border& border, double middle, double width,
                 const Rgba& color) {
  const double length = kCometShare * border.length();
  const int pieces = static_cast<int>(length / kSampleStep);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (int i = 0; i < pieces; ++i) {
    const double u = (i + 0.5) / pieces;
    const Point a = border.Along(middle - length / 2 + i * kSampleStep);
    const Point b = border.Along(middle - length / 2 + (i + 1) * kSampleStep);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    SetColor(cr, Rgba{color.r, color.g, color.b, color.a * u * u});
    cairo_stroke(cr);
  }
}

void Glow(cairo_t* cr, const Border& border, double middle) {
  Image core(kFrameSize, kFrameSize);
  CometPieces(core.cr(), border, middle, 7, kAccentLight);
  Image halo(kFrameSize, kFrameSize);
  CometPieces(halo.cr(), border, middle, 16, kAccent);
  Blur(halo.surface(), kHaloBlur);
  cairo_set_source_surface(cr, halo.surface(), 0, 0);
  cairo_paint(cr);
  cairo_paint(cr);
  cairo_set_source_surface(cr, core.surface(), 0, 0);
  cairo_paint(cr);
  CometPieces(cr, border, middle, 2.5, Hex(0xeaf3ff, 0.95));
}

}  // namespace

void DrawLaunchFrames(cairo_t* cr, int width, int height) {
  const int count = width / kFrameSize;
  const Border border;
  for (int i = 0; i < count; ++i) {
    cairo_save(cr);
    cairo_rectangle(cr, i * kFrameSize, 0, kFrameSize, height);
    cairo_clip(cr);
    cairo_translate(cr, i * kFrameSize, (height - kFrameSize) / 2.0);
    Body(cr);
    Label(cr);
    Glow(cr, border, border.length() * i / count);
    cairo_restore(cr);
  }
}

}  // namespace skin_gen
