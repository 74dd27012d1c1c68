// The toolkit's native part (the platform's backend folder with the offscreen windows) behind
// three entry points, which speak only in the seams' types (canvas.h, window_host.h). On Linux
// the launcher carries that part as a module inside its own executable and loads it the first
// time a window or a picture is needed: a start that never shows a window does not load GTK and
// the sixty libraries behind it. Tests and tools link the part in, and the module is never
// loaded.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui_toolkit/canvas.h"
#include "ui_toolkit/window_host.h"

namespace ui {

struct NativeApi {
  std::unique_ptr<Image> (*decode_png)(const std::string& bytes);
  bool (*render_to_png)(int width, int height, const std::function<void(Canvas&)>& paint,
                        const std::string& path);
  // The process's backend as the environment asks for it; the caller owns it.
  Backend* (*create_backend)();
};

// The native part: linked in, else loaded from the module the executable carries; null when
// neither is there or the module cannot be loaded (logged once).
const NativeApi* Native();

}  // namespace ui

// Defined by the platform's native part (gtk/backend_select.cc, win32/backend_select.cc).
extern "C" const ui::NativeApi* vela_ui_native_api();
