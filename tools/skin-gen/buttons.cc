// The three-state buttons. Each image holds the normal, hot and pushed looks stacked top to
// bottom in equal bands; the layouts pick a band with source='...'.
#include "artwork.h"
#include "draw_kit.h"
#include "palette.h"

namespace skin_gen {
namespace {

enum class State { kNormal, kHot, kPushed };
// The index here is the band number counted from the top, so the order must match the stacking.
// DrawBands counts to 3 and divides the height by 3, so a fourth state would need both changed
// there too.
constexpr State kStates[] = {State::kNormal, State::kHot, State::kPushed};

constexpr double kButtonRadius = 6;
constexpr double kLabelPx = 16;
constexpr double kGlyphStroke = 1.6;

using DrawState = void (*)(cairo_t* cr, double w, double h, State state);

// Draws every state in its band, each with the band's top left as the origin.
void DrawBands(cairo_t* cr, int width, int height, DrawState draw) {
  // The division is done in double. A height of 96 puts the bands at 0, 32 and 64; a height of 100
  // gives 33.33, so the band edges fall inside a pixel row and neighbouring states blend there.
  const double band = height / 3.0;
  for (int i = 0; i < 3; ++i) {
    // The pair of save and restore drops the clip and the translation after each band, along with
    // the colour, line width and line cap the state function set, so the next band starts from the
    // caller's settings.
    cairo_save(cr);
    cairo_rectangle(cr, 0, i * band, width, band);
    // Clipping comes before the translation because the rectangle is in image coordinates. The
    // other way round, i * band would count twice and the second band's clip would land on the
    // third.
    cairo_clip(cr);
    cairo_translate(cr, 0, i * band);
    draw(cr, width, band, kStates[i]);
    cairo_restore(cr);
  }
}

// A pressed label sinks by one pixel.
double Sink(State state) { return state == State::kPushed ? 1 : 0; }

void CancelState(cairo_t* cr, double w, double h, State state) {
  const Rgba fill = state == State::kNormal ? Hex(0xffffff, 0.03)
                    : state == State::kHot  ? Hex(0xffffff, 0.09)
                                            : Hex(0x000000, 0.18);
  const Rgba edge = state == State::kNormal ? Hex(0x5b6b86)
                    : state == State::kHot  ? kAccentLight
                                            : kAccent;
  // The inset of 1 leaves room for the border: a 1.5 wide line reaches 0.75 outside its path, so
  // its outer edge is at 0.25, still inside the band.
  RoundedRect(cr, 1, 1, w - 2, h - 2, kButtonRadius);
  SetColor(cr, fill);
  // Keeps the path for the stroke below; a plain fill would clear it and no border would be drawn.
  cairo_fill_preserve(cr);
  SetColor(cr, edge);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  TextStyle label;
  label.px = kLabelPx;
  label.color = state == State::kHot ? kWhite : state == State::kNormal ? kTextLight : kTextDim;
  DrawText(cr, "取消", label, 0, Sink(state), w, h);
}

void RetryState(cairo_t* cr, double w, double h, State state) {
  const Rgba top = state == State::kNormal ? Hex(0x4d93ff)
                   : state == State::kHot  ? Hex(0x6aa9ff)
                                           : Hex(0x2a68dc);
  const Rgba bottom = state == State::kNormal ? Hex(0x2466ea)
                      : state == State::kHot  ? Hex(0x3478ff)
                                              : Hex(0x1b4fbd);
  RoundedRect(cr, 0.5, 0.5, w - 1, h - 1, kButtonRadius);
  FillVertical(cr, 0, h, top, bottom);
  // A thin light rim along the top edge gives the gradient some depth.
  if (state != State::kPushed) {
    // One pixel further in than the fill, with a radius one smaller, so both corners share a
    // centre: 0.5 + 6 and 1.5 + 5 are both 6.5.
    RoundedRect(cr, 1.5, 1.5, w - 3, h - 3, kButtonRadius - 1);
    cairo_set_line_width(cr, 1);
    cairo_pattern_t* rim = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgba(rim, 0, 1, 1, 1, 0.35);
    // Beyond the last stop the gradient repeats its end colour, here fully transparent, so the rim
    // shows only in the upper half.
    cairo_pattern_add_color_stop_rgba(rim, 0.5, 1, 1, 1, 0.0);
    cairo_set_source(cr, rim);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
  }
  TextStyle label;
  label.px = kLabelPx;
  label.color = state == State::kPushed ? Hex(0xe6eeff) : kWhite;
  DrawText(cr, "重试", label, 0, Sink(state), w, h);
}

// The square behind a caption glyph: none when idle, a tint when hot or pushed.
void GlyphBack(cairo_t* cr, double w, double h, const Rgba& hot, const Rgba& pushed,
               State state) {
  if (state == State::kNormal) return;
  RoundedRect(cr, 2, 2, w - 4, h - 4, 4);
  SetColor(cr, state == State::kHot ? hot : pushed);
  cairo_fill(cr);
}

void CloseState(cairo_t* cr, double w, double h, State state) {
  GlyphBack(cr, w, h, Hex(0xe5484d), Hex(0xbf363b), state);
  const double cx = w / 2, cy = h / 2, arm = 5;
  // Both strokes go into one path and are painted by a single stroke call, so the crossing is not
  // blended twice.
  cairo_move_to(cr, cx - arm, cy - arm);
  cairo_line_to(cr, cx + arm, cy + arm);
  cairo_move_to(cr, cx + arm, cy - arm);
  cairo_line_to(cr, cx - arm, cy + arm);
  SetColor(cr, state == State::kNormal ? kTextDim : kWhite);
  cairo_set_line_width(cr, kGlyphStroke);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

void MinState(cairo_t* cr, double w, double h, State state) {
  GlyphBack(cr, w, h, Hex(0xffffff, 0.14), Hex(0xffffff, 0.07), state);
  // The half pixel centres the line on a pixel row when h is even: for h = 32 the 1.6 wide line
  // spans 15.7 to 17.3, covering row 16 fully and its neighbours faintly.
  cairo_move_to(cr, w / 2 - 5, h / 2 + 0.5);
  cairo_line_to(cr, w / 2 + 5, h / 2 + 0.5);
  SetColor(cr, state == State::kNormal ? kTextDim : kWhite);
  cairo_set_line_width(cr, kGlyphStroke);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

}  // namespace

void DrawCancelButton(cairo_t* cr, int width, int height) {
  DrawBands(cr, width, height, CancelState);
}
void DrawRetryButton(cairo_t* cr, int width, int height) {
  DrawBands(cr, width, height, RetryState);
}
void DrawCloseButton(cairo_t* cr, int width, int height) {
  DrawBands(cr, width, height, CloseState);
}
void DrawMinButton(cairo_t* cr, int width, int height) { DrawBands(cr, width, height, MinState); }

}  // namespace skin_gen
