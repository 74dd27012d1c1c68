// What a control's image attribute says: a bare path ("framework/feedback.png") or key='value'
// pairs separated by blanks (file, source, corner, fade, auto_scale, gdiplus, dest). Pure.
#pragma once

#include <cstdint>
#include <string>

#include "ui_toolkit/geometry.h"

namespace ui {

struct ImageDescription {
  std::string file;  // UTF-8 path inside the skin; empty: nothing to draw
  Rect source;       // empty: the whole image
  Rect corner;       // margins kept unstretched, source pixels
  uint8_t fade = 255;
  bool auto_scale = false;
  bool has_dest = false;
  Rect dest;  // inside the control, unscaled layout pixels; only when has_dest
};

// Never fails: a pair that cannot be read (bad rectangle, fade outside 0..255, unknown key,
// missing quote) is passed over and the rest is kept; text that is neither form names no file.
ImageDescription ParseImageDescription(const std::wstring& text);

}  // namespace ui
