// The native part's entry point on Windows, where it is always linked in: Win32 windows, or the
// offscreen backend when asked for.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kd_common/other/other.h"
#include "ui_toolkit/win32/canvas_gdiplus.h"
#include "ui_toolkit/offscreen/host_offscreen.h"
#include "ui_toolkit/win32/host_win32.h"
#include "ui_toolkit/native_api.h"
#include "ui_toolkit/window_host.h"

namespace ui {
namespace {

std::unique_ptr<Backend> ChooseBackend() {
  const char* wanted = getenv("VELA_UI");
  if (wanted && strcmp(wanted, "offscreen") == 0) {
    KD_LOG(kd_common::LOG_LEVEL_INFO, "window backend: offscreen (VELA_UI)");
    return std::make_unique<OffscreenBackend>();
  }
  if (std::unique_ptr<Backend> win32 = CreateWin32Backend()) {
    KD_LOG(kd_common::LOG_LEVEL_INFO, "window backend: Win32");
    return win32;
  }
  KD_LOG(kd_common::LOG_LEVEL_ERROR, "no Win32 windows; window backend: offscreen");
  return std::make_unique<OffscreenBackend>();
}

Backend* CreateBackend() { return ChooseBackend().release(); }

}  // namespace
}  // namespace ui

extern "C" const ui::NativeApi* vela_ui_native_api() {
  static const ui::NativeApi api = {ui::GdiplusDecodePng, ui::GdiplusRenderToPng,
                                    ui::CreateBackend};
  return &api;
}
