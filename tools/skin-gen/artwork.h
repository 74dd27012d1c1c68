// The built-in skin's images: each one's name in the skin, its pixel size and the function that
// draws it. Every function draws on a cleared (transparent) image of exactly its size.
#pragma once

#include <cairo.h>

#include <vector>

namespace skin_gen {

struct Artwork {
  const char* name;  // path inside the skin, "/" separated
  int width;
  int height;
  void (*draw)(cairo_t* cr, int width, int height);
};

// In the order they go into the skin.
const std::vector<Artwork>& AllArtwork();

// Three-state buttons: normal, hot and pushed stacked top to bottom (buttons.cc).
void DrawCancelButton(cairo_t* cr, int width, int height);
void DrawRetryButton(cairo_t* cr, int width, int height);
void DrawCloseButton(cairo_t* cr, int width, int height);
void DrawMinButton(cairo_t* cr, int width, int height);

// Progress tracks and fills (bars.cc).
void DrawTrack(cairo_t* cr, int width, int height);
void DrawFill(cairo_t* cr, int width, int height);

// Small pieces of the dialogs (icons.cc).
void DrawFeedback(cairo_t* cr, int width, int height);
void DrawWarning(cairo_t* cr, int width, int height);
void DrawScrollThumb(cairo_t* cr, int width, int height);

// Backgrounds (backdrops.cc).
void DrawUpdateBackground(cairo_t* cr, int width, int height);
void DrawFailedBackground(cairo_t* cr, int width, int height);

// The launch badge's animation strip (badge.cc).
void DrawLaunchFrames(cairo_t* cr, int width, int height);

}  // namespace skin_gen
