// The native part's entry point; its backend is GTK where a display is reachable (or asked
// for), offscreen otherwise.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kd_common/other/other.h"
#include "ui_toolkit/gtk/canvas_cairo.h"
#include "ui_toolkit/gtk/host_gtk.h"
#include "ui_toolkit/offscreen/host_offscreen.h"
#include "ui_toolkit/native_api.h"
#include "ui_toolkit/window_host.h"

namespace ui {
namespace {

bool EnvSet(const char* name) {
  const char* value = getenv(name);
  // A variable set to an empty string counts as not set.
  return value && *value;
}

std::unique_ptr<Backend> ChooseBackend() {
  const char* wanted = getenv("VELA_UI");
  if (wanted && strcmp(wanted, "offscreen") == 0) {
    KD_LOG(kd_common::LOG_LEVEL_INFO, "window backend: offscreen (VELA_UI)");
    return std::make_unique<OffscreenBackend>();
  }
  bool asked_for_gtk = wanted && strcmp(wanted, "gtk") == 0;
  // An explicit "gtk" tries GTK even with neither display variable set. A value other than the two
  // known ones leaves the choice to those variables.
  if (asked_for_gtk || EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY")) {
    if (std::unique_ptr<Backend> gtk = CreateGtkBackend()) {
      KD_LOG(kd_common::LOG_LEVEL_INFO, "window backend: GTK");
      return gtk;
    }
    // The fallback is an error only when GTK was asked for by name; either way the caller gets a
    // backend.
    KD_LOG(asked_for_gtk ? kd_common::LOG_LEVEL_ERROR : kd_common::LOG_LEVEL_WARN,
           "GTK cannot open a display; window backend: offscreen");
    return std::make_unique<OffscreenBackend>();
  }
  KD_LOG(kd_common::LOG_LEVEL_INFO, "no display; window backend: offscreen");
  return std::make_unique<OffscreenBackend>();
}

// Ownership passes to the caller as a raw pointer.
Backend* CreateBackend() { return ChooseBackend().release(); }

}  // namespace
}  // namespace ui

extern "C" __attribute__((visibility("default"))) const ui::NativeApi* vela_ui_native_api() {
  // Being static, the table stays valid after the return. Its entries are matched by position, so
  // their order must follow the fields of NativeApi.
  static const ui::NativeApi api = {ui::CairoDecodePng, ui::CairoRenderToPng, ui::CreateBackend};
  return &api;
}
