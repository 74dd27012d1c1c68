// The failure dialog's small pieces (the contact link and the warning line) and the scroll
// thumb.
#include "artwork.h"
#include "draw_kit.h"
#include "palette.h"

namespace skin_gen {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSmallTextPx = 12;

// A headset in a 16x16 box at (x, y): headband, two ear cups, a microphone arm.
void Headset(cairo_t* cr, double x, double y, const Rgba& color) {
  SetColor(cr, color);
  cairo_set_line_width(cr, 1.4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_arc(cr, x + 8, y + 8.5, 6, kPi, 2 * kPi);
  cairo_stroke(cr);
  RoundedRect(cr, x + 0.8, y + 7.5, 3.4, 5.5, 1.2);
  RoundedRect(cr, x + 11.8, y + 7.5, 3.4, 5.5, 1.2);
  cairo_fill(cr);
  cairo_move_to(cr, x + 13.5, y + 13);
  cairo_curve_to(cr, x + 13.5, y + 15.2, x + 12, y + 15.6, x + 9.6, y + 15.6);
  cairo_stroke(cr);
  cairo_arc(cr, x + 8.8, y + 15.6, 1.2, 0, 2 * kPi);
  cairo_fill(cr);
}

// An exclamation mark in a filled circle of the given diameter at (x, y).
void Alert(cairo_t* cr, double x, double y, double diameter) {
  const double r = diameter / 2, cx = x + r, cy = y + r;
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  FillVertical(cr, y, y + diameter, Hex(0xffb04d), kOrange);
  SetColor(cr, kWhite);
  cairo_set_line_width(cr, diameter * 0.13);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, cx, cy - r * 0.5);
  cairo_line_to(cr, cx, cy + r * 0.12);
  cairo_stroke(cr);
  cairo_arc(cr, cx, cy + r * 0.5, diameter * 0.075, 0, 2 * kPi);
  cairo_fill(cr);
}

}  // namespace

void DrawFeedback(cairo_t* cr, int width, int height) {
  const double icon = 16;
  Headset(cr, 1, (height - icon) / 2, kTextLight);
  TextStyle text;
  text.px = kSmallTextPx;
  text.color = kTextLight;
  text.align = Align::kLeft;
  DrawText(cr, "联系客服", text, icon + 4, 0, width - icon - 4, height);
}

void DrawWarning(cairo_t* cr, int width, int height) {
  const double diameter = height - 2;
  Alert(cr, 1, 1, diameter);
  TextStyle text;
  text.px = kSmallTextPx;
  text.color = kTextLight;
  text.align = Align::kLeft;
  const double left = diameter + 6;
  DrawText(cr, "网络连接失败，请检查网络后重试", text, left, 0, width - left, height);
}

void DrawScrollThumb(cairo_t* cr, int width, int height) {
  RoundedRect(cr, 0.5, 0.5, width - 1, height - 1, (width - 1) / 2.0);
  SetColor(cr, Hex(0xcdd7e6, 0.85));
  cairo_fill(cr);
}

}  // namespace skin_gen
