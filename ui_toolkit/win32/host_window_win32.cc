// Win32 top-level windows that show what the toolkit paints: layered ones with per-pixel alpha
// through UpdateLayeredWindow, plain ones through WM_PAINT; input reported as host_gtk.cc does.
#include "ui_toolkit/win32/host_window_win32.h"

#include <windowsx.h>

#include <algorithm>

#include "kd_common/os/file_io.h"
#include "kd_common/other/other.h"
#include "ui_toolkit/win32/canvas_gdiplus.h"

namespace ui {
namespace {

constexpr wchar_t kWindowClass[] = L"VelaHostWindow";
// Posted to a layered window by Invalidate.
constexpr UINT kPaintMessage = WM_APP + 1;
constexpr uint64_t kMaxIconBytes = 4 * 1024 * 1024;
constexpr size_t kMaxTitleBytes = 4096;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// The window's client point under the cursor.
POINT CursorInClient(HWND hwnd) {
  POINT point = {};
  GetCursorPos(&point);
  ScreenToClient(hwnd, &point);
  return point;
}

}  // namespace

// --- Surface ---

Win32Window::Surface::~Surface() { Release(); }

void Win32Window::Surface::Release() {
  if (dc && previous) SelectObject(dc, previous);
  if (bitmap) DeleteObject(bitmap);
  if (dc) DeleteDC(dc);
  dc = nullptr, bitmap = nullptr, previous = nullptr, bits = nullptr;
  width = height = 0;
}

bool Win32Window::Surface::Ensure(int new_width, int new_height) {
  if (bitmap && new_width == width && new_height == height) return true;
  Release();
  if (new_width <= 0 || new_height <= 0 ||
      static_cast<int64_t>(new_width) * new_height > kMaxImagePixels) {
    return false;
  }
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = new_width;
  info.bmiHeader.biHeight = -new_height;  // top-down, as GDI+ lays out its rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  dc = CreateCompatibleDC(nullptr);
  if (dc) bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    Release();
    return false;
  }
  previous = SelectObject(dc, bitmap);
  width = new_width;
  height = new_height;
  return true;
}

// --- Win32Window ---

bool Win32Window::RegisterWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = Instance();
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.lpszClassName = kWindowClass;
    if (RegisterClassExW(&window_class) != 0) return true;
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "window class: error %lu", GetLastError());
    return false;
  }();
  return registered;
}

std::unique_ptr<Win32Window> Win32Window::Create(WindowEvents* events, Win32Window* owner,
                                                 bool layered) {
  if (!RegisterWindowClass()) return nullptr;
  std::unique_ptr<Win32Window> window(new Win32Window(events, layered));
  // A popup has no frame: the toolkit draws everything. The system menu and the minimise box
  // give the taskbar its Close and minimise.
  const DWORD style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
  DWORD ex_style = layered ? WS_EX_LAYERED : 0;
  if (!owner) ex_style |= WS_EX_APPWINDOW;
  HWND owner_hwnd = owner ? owner->hwnd() : nullptr;
  // WM_NCCREATE stores the object in the window and sets hwnd_.
  CreateWindowExW(ex_style, kWindowClass, L"", style, 0, 0, 1, 1, owner_hwnd, nullptr, Instance(),
                  window.get());
  if (!window->hwnd_) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "cannot create a window: error %lu", GetLastError());
    return nullptr;
  }
  window->bounds_ = Rect{0, 0, 1, 1};
  return window;
}

Win32Window::Win32Window(WindowEvents* events, bool layered)
    : events_(events), layered_(layered) {}

Win32Window::~Win32Window() {
  if (hwnd_) {
    // As the dialog manager does: an owner disabled for this window's modal loop is enabled
    // before the window goes, or the system would activate another program's window.
    HWND owner = GetWindow(hwnd_, GW_OWNER);
    if (owner && !IsWindowEnabled(owner) && GetActiveWindow() == hwnd_) EnableWindow(owner, TRUE);
    HWND hwnd = hwnd_;
    DestroyWindow(hwnd);  // WM_NCDESTROY detaches this object
  }
  ReplaceIcons(nullptr, nullptr);
}

void Win32Window::SetTitle(const std::string& utf8) {
  if (hwnd_) SetWindowTextW(hwnd_, WideFromUtf8(utf8, kMaxTitleBytes).c_str());
}

void Win32Window::SetBounds(const Rect& bounds) {
  const int width = std::max(bounds.width(), 1), height = std::max(bounds.height(), 1);
  const bool resized = width != bounds_.width() || height != bounds_.height();
  if (hwnd_) {
    SetWindowPos(hwnd_, nullptr, bounds.left, bounds.top, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  bounds_ = Rect{bounds.left, bounds.top, bounds.left + width, bounds.top + height};
  if (resized) Invalidate();
}

void Win32Window::Show() {
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_SHOW);
  // A layered window shows nothing until it is painted.
  if (layered_) Invalidate();
}

void Win32Window::Hide() {
  if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

bool Win32Window::IsVisible() const { return hwnd_ && IsWindowVisible(hwnd_); }

void Win32Window::Minimize() {
  if (hwnd_) ShowWindow(hwnd_, SW_MINIMIZE);
}

void Win32Window::Raise() {
  if (!hwnd_) return;
  if (IsIconic(hwnd_)) {
    ShowWindow(hwnd_, SW_RESTORE);
  } else if (!IsWindowVisible(hwnd_)) {
    Show();
  }
  SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(hwnd_);
}

void Win32Window::Invalidate() {
  InvalidateRect(Rect{0, 0, bounds_.width(), bounds_.height()});
}

void Win32Window::InvalidateRect(const Rect& rect) {
  if (!hwnd_ || rect.empty()) return;
  if (!layered_) {
    const RECT part = {rect.left, rect.top, rect.right, rect.bottom};
    ::InvalidateRect(hwnd_, &part, FALSE);
    return;
  }
  damage_ = Union(damage_, rect);
  if (paint_pending_) return;
  paint_pending_ = PostMessageW(hwnd_, kPaintMessage, 0, 0) != 0;
}

void Win32Window::SetSensitive(bool sensitive) {
  sensitive_ = sensitive;
  if (hwnd_) EnableWindow(hwnd_, sensitive ? TRUE : FALSE);
}

bool Win32Window::SetIconFromFile(const std::string& path) {
  uint64_t size = 0;
  if (!kd_common::os::regular_file_size(path, &size) || size > kMaxIconBytes) return false;
  std::string bytes;
  if (kd_common::os::read_file(path, kMaxIconBytes, &bytes) != kd_common::os::ReadStatus::kOk)
    return false;
  HICON big_icon = IconFromFileBytes(bytes, GetSystemMetrics(SM_CXICON));
  HICON small_icon = IconFromFileBytes(bytes, GetSystemMetrics(SM_CXSMICON));
  if (!big_icon || !small_icon) {
    if (big_icon) DestroyIcon(big_icon);
    if (small_icon) DestroyIcon(small_icon);
    KD_LOG(kd_common::LOG_LEVEL_WARN, "icon %s: no .ico or PNG the system takes", path.c_str());
    return false;
  }
  ReplaceIcons(big_icon, small_icon);
  return true;
}

void Win32Window::ReplaceIcons(HICON big_icon, HICON small_icon) {
  if (hwnd_) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
  }
  // The window no longer uses the old ones.
  if (big_icon_) DestroyIcon(big_icon_);
  if (small_icon_) DestroyIcon(small_icon_);
  big_icon_ = big_icon;
  small_icon_ = small_icon;
}

// --- Painting ---

bool Win32Window::PaintSurface(int width, int height, const Rect& part) {
  const bool fresh = !surface_.bitmap || surface_.width != width || surface_.height != height;
  if (!surface_.Ensure(width, height)) return false;
  const Rect area = fresh ? Rect{0, 0, width, height} : part;
  PaintPixelsPart(surface_.bits, width, height, area,
                  [this](Canvas& canvas) { events_->OnPaint(canvas); });
  GdiFlush();
  return true;
}

void Win32Window::PaintLayered() {
  paint_pending_ = false;
  const Rect damage = damage_;
  damage_ = Rect{};
  // As on a screen, only a window that shows is painted; Show paints it.
  if (!hwnd_ || !IsWindowVisible(hwnd_)) return;
  const int width = bounds_.width(), height = bounds_.height();
  if (!PaintSurface(width, height, damage)) return;
  HDC screen = GetDC(nullptr);
  POINT origin = {0, 0};
  SIZE size = {width, height};
  BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // No destination: the window stays where it is (a drag may be moving it).
  if (!UpdateLayeredWindow(hwnd_, screen, nullptr, &size, surface_.dc, &origin, 0, &blend,
                           ULW_ALPHA)) {
    KD_LOG(kd_common::LOG_LEVEL_WARN, "UpdateLayeredWindow: error %lu", GetLastError());
  }
  ReleaseDC(nullptr, screen);
}

void Win32Window::PaintOnScreen() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(hwnd_, &paint);
  RECT client = {};
  GetClientRect(hwnd_, &client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  const Rect part{paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right, paint.rcPaint.bottom};
  if (dc && PaintSurface(width, height, part)) {
    // The paint DC is clipped to the invalid part; the surface keeps the rest as painted before.
    BitBlt(dc, 0, 0, width, height, surface_.dc, 0, 0, SRCCOPY);
  }
  EndPaint(hwnd_, &paint);
}

// --- Messages ---

LRESULT CALLBACK Win32Window::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* window = static_cast<Win32Window*>(create->lpCreateParams);
    window->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // Destroyed by us or, with its owner, by the system: the object stays without a window.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    window->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return window->Handle(message, wparam, lparam);
}

// A handler that calls into events_ returns right after: the call may destroy this object.
LRESULT Win32Window::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND hwnd = hwnd_;
  switch (message) {
    case kPaintMessage:
      PaintLayered();
      return 0;
    case WM_PAINT:
      if (layered_) {
        ValidateRect(hwnd, nullptr);
      } else {
        PaintOnScreen();
      }
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel
    case WM_MOUSEMOVE:
      if (!tracking_leave_) {
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, hwnd, 0};
        tracking_leave_ = TrackMouseEvent(&track) != 0;
      }
      Mouse(MouseAction::kMove, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    case WM_MOUSELEAVE: {
      tracking_leave_ = false;
      const POINT point = CursorInClient(hwnd);
      Mouse(MouseAction::kLeave, point.x, point.y);
      return 0;
    }
    case WM_LBUTTONDOWN:
      OnButtonDown(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == hwnd) ReleaseCapture();
      Mouse(MouseAction::kUp, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      return 0;
    case WM_MOUSEWHEEL: {
      // The wheel reports screen coordinates.
      POINT point = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      ScreenToClient(hwnd, &point);
      const int delta = GET_WHEEL_DELTA_WPARAM(wparam);
      if (delta != 0)
        Mouse(delta > 0 ? MouseAction::kWheelUp : MouseAction::kWheelDown, point.x, point.y);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      return OnKeyDown(message, wparam, lparam);
    case WM_SYSCHAR:
      return 0;  // Alt with a letter: no menu here to take it, so no beep either
    case WM_SYSCOMMAND:
      // Alt alone (or F10) would enter menu mode for a menu this window does not have and
      // swallow the next key.
      if ((wparam & 0xFFF0) == SC_KEYMENU) return 0;
      break;
    case WM_CLOSE:
      // The toolkit decides whether the window closes; the system must not destroy it.
      events_->OnCloseRequest();
      return 0;
    case WM_WINDOWPOSCHANGED:
      // Moves by the user (a caption drag) show up here; a minimised window keeps its bounds.
      if (!IsIconic(hwnd)) {
        RECT rect = {};
        if (GetWindowRect(hwnd, &rect))
          bounds_ = Rect{rect.left, rect.top, rect.right, rect.bottom};
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32Window::OnButtonDown(int x, int y) {
  if (!sensitive_) return;
  if (events_->IsCaption(x, y)) {
    // The system's move loop follows the mouse until the button is released; timers and posted
    // tasks keep running inside it.
    HWND hwnd = hwnd_;
    ReleaseCapture();
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
    return;
  }
  // The release reaches this window even outside it, as GTK's implicit grab does.
  SetCapture(hwnd_);
  Mouse(MouseAction::kDown, x, y);
}

LRESULT Win32Window::OnKeyDown(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND hwnd = hwnd_;
  switch (wparam) {
    // Shift, Alt and the like only change other keys.
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
      return DefWindowProcW(hwnd, message, wparam, lparam);
    default:
      break;
  }
  Key key = Key::kOther;
  if (wparam == VK_ESCAPE) key = Key::kEscape;
  if (wparam == VK_RETURN) key = Key::kReturn;
  if (wparam == VK_F4) key = Key::kF4;
  // Bit 29 of a system key's lParam: Alt was down.
  const bool alt = message == WM_SYSKEYDOWN ? (lparam & (1 << 29)) != 0
                                            : (GetKeyState(VK_MENU) & 0x8000) != 0;
  if (sensitive_) events_->OnKey(key, alt);
  // Alt+F4 is the toolkit's to handle (as OnKey); the system would turn it into a second
  // close request. Other system keys keep their default handling.
  if (message == WM_SYSKEYDOWN && key != Key::kF4) return DefWindowProcW(hwnd, message, wparam, lparam);
  return 0;
}

void Win32Window::Mouse(MouseAction action, int x, int y) {
  if (!sensitive_) return;
  events_->OnMouse(MouseEvent{action, x, y});
}

}  // namespace ui
