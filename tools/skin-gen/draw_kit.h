// Drawing helpers the artwork shares: the image being drawn, colours, shapes, gradients, text
// and the blur behind soft shadows and glows. One thread; nothing here is shared.
#pragma once

#include <cairo.h>

#include <string>

namespace skin_gen {

struct Rgba {
  double r, g, b, a;
};

// #RRGGBB with an alpha in 0..1.
Rgba Hex(unsigned rgb, double alpha = 1.0);
void SetColor(cairo_t* cr, const Rgba& c);

// An ARGB32 image and the context drawing on it, owned together. ok() is false when cairo
// could not allocate it; drawing on a failed image is a no-op (cairo's error state).
class Image {
 public:
  Image(int width, int height);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  bool ok() const;
  cairo_t* cr() const { return cr_; }
  cairo_surface_t* surface() const { return surface_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // The image as PNG bytes into *out; false when cairo reports an error.
  bool EncodePng(std::string* out) const;

 private:
  int width_;
  int height_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// A path of a rectangle with corners of radius r (clamped to half the shorter side).
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r);

// Fills the current path with a vertical gradient from top to bottom colour over [y0, y1].
void FillVertical(cairo_t* cr, double y0, double y1, const Rgba& top, const Rgba& bottom);
// The same from left to right over [x0, x1].
void FillHorizontal(cairo_t* cr, double x0, double x1, const Rgba& left, const Rgba& right);

// Blurs every channel of an ARGB32 image in place: three box passes each way, which is close
// to a gaussian of sigma ~ radius. Integer arithmetic, so the same input gives the same bytes.
void Blur(cairo_surface_t* surface, int radius);

// The shadow of a rounded rectangle: its shape in colour, blurred, painted under what follows.
void SoftShadow(cairo_t* cr, int width, int height, double x, double y, double w, double h,
                double r, int blur, const Rgba& color);

enum class Align { kLeft, kCenter };

struct TextStyle {
  double px = 14;  // font size in pixels
  bool bold = false;
  Rgba color{1, 1, 1, 1};
  Align align = Align::kCenter;
};

// One line of text, vertically centred in the box and shrunk in half-pixel steps until it fits
// the box's width. Fonts come from a fixed family list with fixed hinting and antialiasing, so
// the pixels depend only on the installed fonts, never on desktop settings.
void DrawText(cairo_t* cr, const std::string& text, const TextStyle& style, double x, double y,
              double w, double h);

}  // namespace skin_gen
