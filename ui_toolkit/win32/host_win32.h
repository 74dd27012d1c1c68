// The backend for Windows: Win32 top-level windows drawn with GDI+, and the thread's message
// loop with its timers and posted tasks.
#pragma once

#include <memory>

#include "ui_toolkit/window_host.h"

namespace ui {

// Starts GDI+, makes the process DPI-aware (the toolkit scales by itself) and returns the
// backend; null when the window classes or the message window cannot be made (logged). Call it
// on the thread that will be the UI thread: its windows and timers belong to that thread.
std::unique_ptr<Backend> CreateWin32Backend();

}  // namespace ui
