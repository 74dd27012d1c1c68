// One Win32 top-level window that shows what the toolkit paints; host_win32.cc makes them.
// Native files only: it includes <windows.h>.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ui_toolkit/window_host.h"

namespace ui {

// A window with per-pixel alpha is layered: painted into a premultiplied DIB section and shown
// with UpdateLayeredWindow. Any other paints the same DIB onto the screen on WM_PAINT. UI thread
// only; destroying the object destroys the native window.
class Win32Window : public HostWindow {
 public:
  // Registers the window class (once per process); false when the system refuses.
  static bool RegisterWindowClass();
  // A hidden window; null when the system refuses one (logged). events must outlive the window;
  // owner (may be null) keeps the window above it and must outlive it.
  static std::unique_ptr<Win32Window> Create(WindowEvents* events, Win32Window* owner,
                                             bool layered);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  void SetTitle(const std::string& utf8) override;
  void SetBounds(const Rect& bounds) override;
  Rect Bounds() const override { return bounds_; }
  void Show() override;
  void Hide() override;
  bool IsVisible() const override;
  void Minimize() override;
  void Raise() override;
  // Layered: posts one paint however often either is called before that runs, which paints
  // the union of the parts. Otherwise the system's WM_PAINT, which joins the parts itself.
  void Invalidate() override;
  void InvalidateRect(const Rect& rect) override;
  // EnableWindow: a disabled window takes no mouse or keyboard input at all.
  void SetSensitive(bool sensitive) override;
  // An .ico (the entries nearest the system's two icon sizes) or a PNG, at most 4 MiB.
  bool SetIconFromFile(const std::string& path) override;
  // Not taken: the Windows build's windows show the icons SetIconFromFile gives them (the
  // channel's logo) and no others. False.
  bool SetIconImages(const std::vector<IconImage>& images) override {
    (void)images;
    return false;
  }
  // Nothing to do: Windows groups a program's task-bar buttons by its executable.
  void SetClass(const std::string& name) override { (void)name; }

  // Null once the system destroyed the window (with its owner).
  HWND hwnd() const { return hwnd_; }

 private:
  // The premultiplied 32-bit top-down DIB section the window is painted into.
  struct Surface {
    ~Surface();
    // A surface of width x height, remade when the size changed; false when GDI refuses it.
    bool Ensure(int width, int height);
    void Release();
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    void* bits = nullptr;
    int width = 0;
    int height = 0;
  };

  Win32Window(WindowEvents* events, bool layered);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Paints part of the window into the surface through OnPaint (the whole window when the
  // surface is new); false when there is none.
  bool PaintSurface(int width, int height, const Rect& part);
  void PaintLayered();
  void PaintOnScreen();
  void OnButtonDown(int x, int y);
  LRESULT OnKeyDown(UINT message, WPARAM wparam, LPARAM lparam);
  void Mouse(MouseAction action, int x, int y);
  void ReplaceIcons(HICON big_icon, HICON small_icon);

  WindowEvents* events_;
  const bool layered_;
  HWND hwnd_ = nullptr;  // owned: destroyed with this object unless the system did first
  Rect bounds_;          // follows SetBounds and the user's moves
  bool sensitive_ = true;
  bool paint_pending_ = false;
  Rect damage_;  // layered: what the posted paint paints, client pixels
  bool tracking_leave_ = false;
  HICON big_icon_ = nullptr;  // owned
  HICON small_icon_ = nullptr;
  Surface surface_;
};

// An icon of about size x size pixels from the bytes of an .ico or PNG file; null when they are
// neither or the system cannot make one. The caller owns the icon (DestroyIcon).
HICON IconFromFileBytes(const std::string& bytes, int size);

}  // namespace ui
