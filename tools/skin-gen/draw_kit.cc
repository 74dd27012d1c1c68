/*
 * Puts shapes, gradients, text and blurred shadows onto cairo contexts and turns finished images
 * into PNG bytes. A caller makes an Image, draws through its context with the helpers, then
 * encodes it; drawing errors stay in cairo's status and are reported by EncodePng, not by the
 * drawing calls. RoundedRect only adds to the context's current path, and the gradient fills then
 * consume that path. SoftShadow runs the same steps on a temporary Image, blurs its pixels and
 * paints the result onto the target.
 */
#include "draw_kit.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace skin_gen {
namespace {

// In order of preference: Pango takes a glyph from a later family when an earlier one is not
// installed or lacks it.
constexpr const char* kFontFamilies = "WenQuanYi Micro Hei,Noto Sans CJK SC,DejaVu Sans";
constexpr double kSmallestTextPx = 6;
constexpr double kFitStepPx = 0.5;
constexpr int kBoxPasses = 3;

// These deleters let unique_ptr own the C objects; each kind has its own release function.
struct LayoutUnref {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
struct FontFree {
  void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
struct OptionsFree {
  void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};

// Greyscale antialiasing without hinting: the glyph outlines alone decide the pixels.
void UseFixedRendering(PangoLayout* layout) {
  std::unique_ptr<cairo_font_options_t, OptionsFree> options(cairo_font_options_create());
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  PangoContext* context = pango_layout_get_context(layout);
  pango_cairo_context_set_font_options(context, options.get());
  pango_cairo_context_set_resolution(context, 96);
  // A layout caches its measurements, so it must be told that its context changed after it was
  // created.
  pango_layout_context_changed(layout);
}

void SetFont(PangoLayout* layout, double px, bool bold) {
  std::unique_ptr<PangoFontDescription, FontFree> font(pango_font_description_new());
  pango_font_description_set_family(font.get(), kFontFamilies);
  pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // An absolute size is in device units times PANGO_SCALE (1024), so 16 px becomes 16384 and the
  // resolution does not affect it.
  pango_font_description_set_absolute_size(font.get(), px * PANGO_SCALE);
  pango_layout_set_font_description(layout, font.get());
}

// One pass of a box filter of width 2 * radius + 1 along a line of `count` pixels `step` apart;
// pixels beyond the ends count as transparent.
void BoxLine(uint8_t* first, int count, int step, int radius, std::vector<uint32_t>* scratch) {
  const uint32_t window = static_cast<uint32_t>(2 * radius + 1);
  // Results are collected apart from the line because the running sum later subtracts the original
  // pixels; writing in place would subtract blurred ones.
  scratch->assign(static_cast<size_t>(count) * 4, 0);
  for (int channel = 0; channel < 4; ++channel) {
    uint32_t sum = 0;
    for (int i = 0; i < radius && i < count; ++i) sum += first[i * step + channel];
    for (int i = 0; i < count; ++i) {
      // Near the ends fewer pixels are added but the divisor stays the full window, so edges fade:
      // 100 100 100 with radius 1 gives 66 100 66.
      if (i + radius < count) sum += first[(i + radius) * step + channel];
      (*scratch)[static_cast<size_t>(i) * 4 + channel] = sum / window;
      if (i - radius >= 0) sum -= first[(i - radius) * step + channel];
    }
  }
  for (int i = 0; i < count; ++i) {
    for (int channel = 0; channel < 4; ++channel)
      first[i * step + channel] = static_cast<uint8_t>((*scratch)[static_cast<size_t>(i) * 4 + channel]);
  }
}

}  // namespace

Rgba Hex(unsigned rgb, double alpha) {
  // Bits above the low 24 are ignored. 0xff9b2f gives 1.0, 0.608 and 0.184.
  return Rgba{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0,
              alpha};
}

void SetColor(cairo_t* cr, const Rgba& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// cr_ is made from surface_, so surface_ must stay declared before it in the class: members are
// initialised in declaration order.
Image::Image(int width, int height)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_)) {}

Image::~Image() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

bool Image::ok() const {
  return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS &&
         cairo_status(cr_) == CAIRO_STATUS_SUCCESS;
}

bool Image::EncodePng(std::string* out) const {
  // Cleared first so that a failed image leaves no old bytes. A failure during the writing can
  // still leave part of a PNG, so use *out only after true.
  out->clear();
  if (!ok()) return false;
  cairo_surface_flush(surface_);
  // It captures nothing, so it converts to the plain function pointer cairo expects; the string
  // travels through closure.
  auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  return cairo_surface_write_to_png_stream(surface_, append, out) == CAIRO_STATUS_SUCCESS;
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A 10 by 4 box with r = 6 gets r = 2. The outer max keeps the radius from going negative when a
  // side is.
  r = std::max(0.0, std::min(r, std::min(w, h) / 2));
  constexpr double kQuarter = 1.5707963267948966;
  // Without a new sub-path cairo would draw a line from the current point to the first arc. It
  // also lets one path hold several rectangles, as Headset does for its ear cups.
  cairo_new_sub_path(cr);
  // The arcs run clockwise from the top right corner, and cairo_arc adds the straight side from
  // the end of the previous arc.
  cairo_arc(cr, x + w - r, y + r, r, -kQuarter, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kQuarter);
  cairo_arc(cr, x + r, y + h - r, r, kQuarter, 2 * kQuarter);
  cairo_arc(cr, x + r, y + r, r, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

void FillVertical(cairo_t* cr, double y0, double y1, const Rgba& top, const Rgba& bottom) {
  cairo_pattern_t* pattern = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgba(pattern, 0, top.r, top.g, top.b, top.a);
  cairo_pattern_add_color_stop_rgba(pattern, 1, bottom.r, bottom.g, bottom.b, bottom.a);
  // The context takes its own reference to the pattern, so destroying ours below is correct.
  cairo_set_source(cr, pattern);
  cairo_fill(cr);
  cairo_pattern_destroy(pattern);
}

void FillHorizontal(cairo_t* cr, double x0, double x1, const Rgba& left, const Rgba& right) {
  cairo_pattern_t* pattern = cairo_pattern_create_linear(x0, 0, x1, 0);
  cairo_pattern_add_color_stop_rgba(pattern, 0, left.r, left.g, left.b, left.a);
  cairo_pattern_add_color_stop_rgba(pattern, 1, right.r, right.g, right.b, right.a);
  cairo_set_source(cr, pattern);
  cairo_fill(cr);
  cairo_pattern_destroy(pattern);
}

void Blur(cairo_surface_t* surface, int radius) {
  if (radius <= 0 || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) return;
  // Cairo must finish pending drawing before the bytes are touched directly, and must be told
  // afterwards that they changed.
  cairo_surface_flush(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  if (!data) return;
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<uint32_t> scratch;
  // Each pass spreads a pixel by radius, so three reach 3 * radius: a radius of 8 needs 24 pixels
  // of margin before the blur is cut off at the image edge.
  for (int pass = 0; pass < kBoxPasses; ++pass) {
    // BoxLine serves both directions: neighbours in a row are 4 bytes apart, those in a column one
    // stride apart. The stride comes from cairo because rows may be padded.
    for (int y = 0; y < height; ++y) BoxLine(data + y * stride, width, 4, radius, &scratch);
    for (int x = 0; x < width; ++x) BoxLine(data + x * 4, height, stride, radius, &scratch);
  }
  cairo_surface_mark_dirty(surface);
}

void SoftShadow(cairo_t* cr, int width, int height, double x, double y, double w, double h,
                double r, int blur, const Rgba& color) {
  // As large as the target area and placed at 0, 0, so x and y mean the same in both.
  Image shadow(width, height);
  RoundedRect(shadow.cr(), x, y, w, h, r);
  SetColor(shadow.cr(), color);
  cairo_fill(shadow.cr());
  Blur(shadow.surface(), blur);
  // The context keeps its own reference to the surface, which therefore outlives the local Image.
  // The context's colour is replaced, so set it again before drawing on.
  cairo_set_source_surface(cr, shadow.surface(), 0, 0);
  cairo_paint(cr);
}

void DrawText(cairo_t* cr, const std::string& text, const TextStyle& style, double x, double y,
              double w, double h) {
  std::unique_ptr<PangoLayout, LayoutUnref> layout(pango_cairo_create_layout(cr));
  UseFixedRendering(layout.get());
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  PangoRectangle logical{};
  // Measures at each size until the text fits. From 16 px it tries 16, 15.5 and so on down to 6,
  // where it stops even if the text is still too wide; centred text then overhangs both sides of
  // the box.
  for (double px = style.px;; px -= kFitStepPx) {
    SetFont(layout.get(), px, style.bold);
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    if (logical.width <= w || px - kFitStepPx < kSmallestTextPx) break;
  }
  const double left = style.align == Align::kCenter ? x + (w - logical.width) / 2 : x;
  cairo_save(cr);
  SetColor(cr, style.color);
  // Pango draws from the layout's origin, so the logical rectangle's own offset is taken off to
  // put its corner at the computed place.
  cairo_move_to(cr, left - logical.x, y + (h - logical.height) / 2 - logical.y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

}  // namespace skin_gen
