// The native seam of the toolkit: a top-level window that shows what the toolkit paints, and
// the UI thread's loop with its timers and posted tasks. Each backend folder has its form:
// gtk/host_gtk.cc for a Linux desktop (GTK 3), win32/host_win32.cc for Windows, and
// offscreen/host_offscreen.cc draws into memory without any display; Backend::Get picks one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui_toolkit/canvas.h"
#include "ui_toolkit/geometry.h"

namespace ui {

enum class MouseAction { kMove, kDown, kUp, kLeave, kWheelUp, kWheelDown };

struct MouseEvent {
  MouseAction action = MouseAction::kMove;
  int x = 0;  // window pixels
  int y = 0;
};

// Keys the toolkit tells apart; every other key is kOther.
enum class Key { kEscape, kReturn, kF4, kOther };

// What a native window reports to the toolkit's window, always on the UI thread.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // Paint the client area (width x height pixels) inside the canvas's clip: the parts that were
  // invalidated, cleared to transparent. Pixels outside the clip keep what was painted before.
  virtual void OnPaint(Canvas& canvas) = 0;
  virtual void OnMouse(const MouseEvent& event) = 0;
  // alt: the Alt modifier was held. Key presses only.
  virtual void OnKey(Key key, bool alt) = 0;
  // The window manager (or the user, through it) asks the window to close.
  virtual void OnCloseRequest() = 0;
  // True when a button press at (x, y) should move the window (the layout's caption area).
  virtual bool IsCaption(int x, int y) = 0;
};

// One native top-level window. Created hidden. UI thread only; the owner of this object
// destroys the native window by destroying the object.
// One image of a window icon: a whole PNG file and its size in pixels.
struct IconImage {
  int width = 0;
  int height = 0;
  std::string png;
};

class HostWindow {
 public:
  virtual ~HostWindow() = default;
  virtual void SetTitle(const std::string& utf8) = 0;
  // Outer size and position in screen pixels.
  virtual void SetBounds(const Rect& bounds) = 0;
  virtual Rect Bounds() const = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsVisible() const = 0;
  virtual void Minimize() = 0;
  // Brings the window to the foreground and gives it the keyboard focus where the system lets it.
  virtual void Raise() = 0;
  // Paints the whole window again soon (coalesced); OnPaint follows on the UI thread.
  virtual void Invalidate() = 0;
  // Paints rect (window pixels) again soon, coalesced with other parts; OnPaint follows with
  // the clip on what was invalidated, and the rest of the window keeps its pixels.
  virtual void InvalidateRect(const Rect& rect) = 0;
  // An insensitive window takes no input (the owner of a modal dialog).
  virtual void SetSensitive(bool sensitive) = 0;
  // Window icon from an image file; false when it cannot be read.
  virtual bool SetIconFromFile(const std::string& path) = 0;
  // Window icon in several sizes, for the desktop to pick the one it shows (a
  // task bar, a switcher and a title bar each ask for another); false when none can be decoded.
  virtual bool SetIconImages(const std::vector<IconImage>& images) = 0;
  // Names the program the window belongs to, so that the desktop finds the program's desktop
  // entry and groups its windows: X11's WM_CLASS, name and class both `name`, which a desktop
  // entry's StartupWMClass matches. Before the window is first shown.
  virtual void SetClass(const std::string& name) = 0;
};

// The primary screen: size and DPI, and its work area (without panels).
struct ScreenInfo {
  int width = 1920;
  int height = 1080;
  int dpi = 96;
  Rect work_area{0, 0, 1920, 1080};
};

// The UI thread's loop, one per process. Everything but Post runs on the UI thread (the thread
// that first called Get).
class Backend {
 public:
  // The process's backend: offscreen when VELA_UI=offscreen or no display is reachable, GTK when
  // VELA_UI=gtk or a display is there.
  static Backend& Get();

  virtual ~Backend() = default;
  virtual bool IsOffscreen() const = 0;

  // events must outlive the window. owner (may be null) keeps the new window above it.
  // transparent: per-pixel alpha (an RGBA visual); otherwise the window is opaque.
  virtual std::unique_ptr<HostWindow> CreateHostWindow(WindowEvents* events, HostWindow* owner,
                                                       bool transparent) = 0;
  virtual ScreenInfo PrimaryScreen() = 0;

  // Runs task on the UI thread soon, in the order posted. Any thread.
  virtual void Post(std::function<void()> task) = 0;
  // Calls tick every period_ms until StopTimer; returns the timer's id (never 0).
  virtual uint32_t StartTimer(uint32_t period_ms, std::function<void()> tick) = 0;
  virtual void StopTimer(uint32_t timer_id) = 0;

  // Runs the loop until QuitLoop is called for this level; loops nest (a modal dialog runs a
  // loop inside the main one). QuitLoop ends the innermost running loop.
  virtual void RunLoop() = 0;
  virtual void QuitLoop() = 0;

  // Tells the user that something could not be shown (the toolkit's error box); returns when
  // the user has read it. The offscreen form writes it to the standard error.
  virtual void ShowErrorBox(const std::string& title, const std::string& text) = 0;

  // Where nobody can click (offscreen), the answer a modal dialog gives by itself once shown:
  // true with VELA_UI_DIALOG_ANSWER's number (0 when unset). False for a real display.
  virtual bool AutomaticAnswer(int* result) = 0;
};

}  // namespace ui
