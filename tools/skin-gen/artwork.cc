/*
 * Lists the skin's images in a fixed order, pairing each name and pixel size with its drawing
 * function. One function can serve several sizes, as DrawTrack and DrawFill do, because they work
 * from the width and height passed in.
 */
#include "artwork.h"

namespace skin_gen {

const std::vector<Artwork>& AllArtwork() {
  // Built on the first call and shared afterwards. Sizes carry meaning: 8280 / 360 gives
  // DrawLaunchFrames 23 frames.
  static const std::vector<Artwork> kArtwork = {
      {"framework/cancel_btn.png", 136, 126, DrawCancelButton},
      {"framework/retry_btn.png", 136, 126, DrawRetryButton},
      {"framework/close_btn.png", 30, 90, DrawCloseButton},
      {"framework/min_btn.png", 30, 90, DrawMinButton},
      {"framework/failed_bg.png", 400, 252, DrawFailedBackground},
      {"framework/feedback.png", 72, 24, DrawFeedback},
      {"framework/launch_progress_back.png", 180, 12, DrawTrack},
      {"framework/launch_progress_front.png", 180, 12, DrawFill},
      {"framework/progress_back.png", 593, 10, DrawTrack},
      {"framework/progress_front.png", 593, 10, DrawFill},
      {"framework/launch_update_frame.png", 8280, 360, DrawLaunchFrames},
      {"framework/update_bg.png", 1460, 1000, DrawUpdateBackground},
      {"framework/vscrollbar.png", 10, 242, DrawScrollThumb},
      {"framework/warning.png", 208, 18, DrawWarning},
  };
  return kArtwork;
}

}  // namespace skin_gen
