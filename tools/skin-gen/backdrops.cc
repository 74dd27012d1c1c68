// The window backgrounds. update_bg is drawn at twice the main window's size so it stays sharp
// on high-DPI screens: a soft shadow margin, the dark panel, and an upload illustration on the
// right, leaving the left calm for the texts drawn over it.
#include "artwork.h"

#include <cmath>

#include "draw_kit.h"
#include "palette.h"

namespace skin_gen {
namespace {

constexpr double kPi = 3.141592653589793;

// The panel's place at this scale; the layout puts the panel at 30,30 670x440.
constexpr double kPanelX = 60, kPanelY = 60, kPanelW = 1340, kPanelH = 880;
constexpr double kPanelRadius = 20;
constexpr int kShadowBlur = 20;  // three box passes: the shadow fades over about 60 px

// The illustration's centre, within x 900..1340.
constexpr double kArtX = 1120, kArtY = 470;

void Circle(cairo_t* cr, double cx, double cy, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
}

void RadialGlow(cairo_t* cr, double cx, double cy, double r, const Rgba& c) {
  cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 0, cx, cy, r);
  cairo_pattern_add_color_stop_rgba(glow, 0, c.r, c.g, c.b, c.a);
  cairo_pattern_add_color_stop_rgba(glow, 1, c.r, c.g, c.b, 0);
  cairo_set_source(cr, glow);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(glow);
}

void Panel(cairo_t* cr) {
  RoundedRect(cr, kPanelX, kPanelY, kPanelW, kPanelH, kPanelRadius);
  FillVertical(cr, kPanelY, kPanelY + kPanelH, Hex(0x1c2840), Hex(0x0f1726));
  RoundedRect(cr, kPanelX + 1, kPanelY + 1, kPanelW - 2, kPanelH - 2, kPanelRadius - 1);
  SetColor(cr, Hex(0xffffff, 0.07));
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  // The title's accent bar and the rule under the title row (the title sits at 46,44 at 1x).
  RoundedRect(cr, 76, 94, 6, 28, 3);
  SetColor(cr, kAccent);
  cairo_fill(cr);
  cairo_rectangle(cr, 92, 152, kPanelX + kPanelW - 124, 2);
  SetColor(cr, Hex(0xffffff, 0.06));
  cairo_fill(cr);
}

// Rings around the cloud with a few beads on them, in quiet blues.
void Orbits(cairo_t* cr) {
  const double radii[] = {200, 250};
  const double alphas[] = {0.16, 0.08};
  for (int i = 0; i < 2; ++i) {
    Circle(cr, kArtX, kArtY, radii[i]);
    SetColor(cr, Hex(0x4f8fff, alphas[i]));
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
  }
  struct Bead {
    double ring, angle, r, alpha;
  };
  const Bead beads[] = {{200, -0.45, 6, 0.9}, {200, 2.55, 4, 0.6}, {250, -2.3, 5, 0.5},
                        {250, 0.85, 3.5, 0.7}, {200, 1.6, 3, 0.4}};
  for (const Bead& bead : beads) {
    const double x = kArtX + bead.ring * std::cos(bead.angle);
    const double y = kArtY + bead.ring * std::sin(bead.angle);
    RadialGlow(cr, x, y, bead.r * 3, Hex(0x62a4ff, bead.alpha * 0.4));
    Circle(cr, x, y, bead.r);
    SetColor(cr, Hex(0x8cc0ff, bead.alpha));
    cairo_fill(cr);
  }
}

// The flat ellipse the cloud floats over.
void Pedestal(cairo_t* cr) {
  for (int i = 0; i < 2; ++i) {
    const double rx = i == 0 ? 175 : 118, ry = i == 0 ? 36 : 22;
    cairo_save(cr);
    cairo_translate(cr, kArtX, kArtY + 190);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
    SetColor(cr, Hex(0x2f7bff, i == 0 ? 0.14 : 0.22));
    cairo_fill_preserve(cr);
    SetColor(cr, Hex(0x62a4ff, i == 0 ? 0.35 : 0.5));
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
  }
}

void CloudPath(cairo_t* cr) {
  Circle(cr, kArtX - 80, kArtY + 10, 62);
  Circle(cr, kArtX - 10, kArtY - 40, 88);
  Circle(cr, kArtX + 75, kArtY, 66);
  RoundedRect(cr, kArtX - 140, kArtY, 280, 90, 45);
}

void Cloud(cairo_t* cr, int width, int height) {
  Image shadow(width, height);
  CloudPath(shadow.cr());
  SetColor(shadow.cr(), Hex(0x061028, 0.7));
  cairo_fill(shadow.cr());
  Blur(shadow.surface(), 12);
  cairo_set_source_surface(cr, shadow.surface(), 0, 18);
  cairo_paint(cr);

  CloudPath(cr);
  FillVertical(cr, kArtY - 130, kArtY + 90, Hex(0x6eb0ff), Hex(0x1d58d2));
  // A light sheen over the upper part of the cloud.
  cairo_save(cr);
  CloudPath(cr);
  cairo_clip(cr);
  RadialGlow(cr, kArtX - 40, kArtY - 100, 170, Hex(0xffffff, 0.22));
  cairo_restore(cr);
}

void UpArrow(cairo_t* cr) {
  const double cx = kArtX, top = kArtY - 75, neck = kArtY - 10, bottom = kArtY + 62;
  cairo_move_to(cr, cx, top);
  cairo_line_to(cr, cx + 52, neck);
  cairo_line_to(cr, cx + 16, neck);
  cairo_line_to(cr, cx + 16, bottom);
  cairo_line_to(cr, cx - 16, bottom);
  cairo_line_to(cr, cx - 16, neck);
  cairo_line_to(cr, cx - 52, neck);
  cairo_close_path(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 8);
  SetColor(cr, Hex(0xf4f8ff));
  cairo_fill_preserve(cr);
  cairo_stroke(cr);
}

// Short rising streaks above the cloud, fading upwards.
void Streaks(cairo_t* cr) {
  struct Streak {
    double x, y, length, alpha;
  };
  const Streak streaks[] = {{kArtX - 125, kArtY - 95, 60, 0.55}, {kArtX + 105, kArtY - 110, 80, 0.7},
                            {kArtX + 150, kArtY - 40, 45, 0.4}, {kArtX - 165, kArtY - 20, 40, 0.35}};
  for (const Streak& s : streaks) {
    RoundedRect(cr, s.x - 3, s.y - s.length, 6, s.length, 3);
    FillVertical(cr, s.y - s.length, s.y, Hex(0x8cc0ff, 0), Hex(0x8cc0ff, s.alpha));
  }
}

}  // namespace

void DrawUpdateBackground(cairo_t* cr, int width, int height) {
  SoftShadow(cr, width, height, kPanelX, kPanelY + 6, kPanelW, kPanelH, kPanelRadius, kShadowBlur,
             Hex(0x000000, 0.62));
  Panel(cr);
  cairo_save(cr);
  RoundedRect(cr, kPanelX, kPanelY, kPanelW, kPanelH, kPanelRadius);
  cairo_clip(cr);
  RadialGlow(cr, kArtX, kArtY, 330, Hex(0x2f7bff, 0.2));
  Orbits(cr);
  Pedestal(cr);
  Streaks(cr);
  Cloud(cr, width, height);
  UpArrow(cr);
  cairo_restore(cr);
}

void DrawFailedBackground(cairo_t* cr, int width, int height) {
  constexpr double kMargin = 12, kRadius = 10;
  const double w = width - 2 * kMargin, h = height - 2 * kMargin;
  SoftShadow(cr, width, height, kMargin, kMargin + 2, w, h, kRadius, 4, Hex(0x000000, 0.35));
  RoundedRect(cr, kMargin, kMargin, w, h, kRadius);
  SetColor(cr, kWhite);
  cairo_fill(cr);
}

}  // namespace skin_gen
