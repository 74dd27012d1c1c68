// The backend for a desktop: GTK 3 windows and GLib's main loop.
#pragma once

#include <memory>

#include "ui_toolkit/window_host.h"

namespace ui {

// Initialises GTK (once per process) and returns its backend; null when no display can be
// opened. Call it on the thread that will be the UI thread.
std::unique_ptr<Backend> CreateGtkBackend();

}  // namespace ui
