// Progress bars: a dim rounded track and the bright fill drawn over it. The toolkit stretches
// both, so they are drawn at the bar's full size with pill ends.
#include "artwork.h"
#include "draw_kit.h"
#include "palette.h"

namespace skin_gen {

void DrawTrack(cairo_t* cr, int width, int height) {
  RoundedRect(cr, 0, 0, width, height, height / 2.0);
  SetColor(cr, Hex(0xffffff, 0.13));
  cairo_fill(cr);
  // A darker upper edge reads as a groove cut into the panel.
  RoundedRect(cr, 0, 0, width, height, height / 2.0);
  FillVertical(cr, 0, height, Hex(0x000000, 0.22), Hex(0x000000, 0.0));
}

void DrawFill(cairo_t* cr, int width, int height) {
  RoundedRect(cr, 0, 0, width, height, height / 2.0);
  FillHorizontal(cr, 0, width, kAccentDeep, Hex(0x5cb6ff));
  RoundedRect(cr, 0, 0, width, height, height / 2.0);
  FillVertical(cr, 0, height, Hex(0xffffff, 0.35), Hex(0xffffff, 0.0));
}

}  // namespace skin_gen
