// The Win32 backend: the UI thread's message loop, timers and posted tasks on a message-only
// window, the primary monitor, and the error box. The windows are in host_window_win32.cc.
#include "ui_toolkit/win32/host_win32.h"

#include <windows.h>

#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "kd_common/other/other.h"
#include "ui_toolkit/win32/canvas_gdiplus.h"
#include "ui_toolkit/win32/host_window_win32.h"

namespace ui {
namespace {

constexpr wchar_t kMessageClass[] = L"VelaHostMessages";
// Posted to the message window while tasks wait; carries nothing (the tasks are in a queue).
constexpr UINT kRunPostedMessage = WM_APP + 1;
constexpr int kDefaultDpi = 96;
constexpr int kMinDpi = 48;
constexpr int kMaxDpi = 960;
constexpr size_t kMaxErrorTextBytes = 64 * 1024;

// shcore's (Windows 8.1 and later), looked up at run time so the program starts on Windows 7.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);
constexpr int kMdtEffectiveDpi = 0;
constexpr int kProcessSystemDpiAware = 1;

HMODULE Shcore() {
  static const HMODULE module = LoadLibraryW(L"shcore.dll");
  return module;
}

template <typename Fn>
Fn ShcoreFunction(const char* name) {
  HMODULE module = Shcore();
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
}

// The toolkit scales by the primary monitor's DPI itself; the system must not stretch its
// windows on top (the GTK host sets GDK_SCALE=1 for the same reason).
void BecomeDpiAware() {
  if (auto set_awareness = ShcoreFunction<SetProcessDpiAwarenessFn>("SetProcessDpiAwareness")) {
    if (SUCCEEDED(set_awareness(kProcessSystemDpiAware))) return;
  }
  SetProcessDPIAware();
}

int MonitorDpi(HMONITOR monitor) {
  UINT dpi_x = 0, dpi_y = 0;
  if (auto get_dpi = ShcoreFunction<GetDpiForMonitorFn>("GetDpiForMonitor")) {
    if (SUCCEEDED(get_dpi(monitor, kMdtEffectiveDpi, &dpi_x, &dpi_y)) && dpi_x > 0)
      return static_cast<int>(dpi_x);
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi;
}

class Win32Backend : public Backend {
 public:
  Win32Backend() = default;
  ~Win32Backend() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      posted_.clear();
    }
    for (const auto& timer : timers_) KillTimer(messages_, timer.first);
    if (messages_) DestroyWindow(messages_);
  }
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  // Makes the message window; false when the system refuses (logged).
  bool Start() {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = MessageProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kMessageClass;
    // A second backend in one process (tests) finds the class registered.
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "message window class: error %lu", GetLastError());
      return false;
    }
    messages_ = CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), this);
    if (!messages_) {
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "message window: error %lu", GetLastError());
      return false;
    }
    return Win32Window::RegisterWindowClass();
  }

  bool IsOffscreen() const override { return false; }

  std::unique_ptr<HostWindow> CreateHostWindow(WindowEvents* events, HostWindow* owner,
                                               bool transparent) override {
    // Every HostWindow of this backend is a Win32Window.
    return Win32Window::Create(events, static_cast<Win32Window*>(owner), transparent);
  }

  ScreenInfo PrimaryScreen() override {
    ScreenInfo info;
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO monitor_info = {};
    monitor_info.cbSize = sizeof(monitor_info);
    if (monitor && GetMonitorInfoW(monitor, &monitor_info)) {
      const RECT& all = monitor_info.rcMonitor;
      const RECT& work = monitor_info.rcWork;
      info.width = all.right - all.left;
      info.height = all.bottom - all.top;
      info.work_area = Rect{work.left, work.top, work.right, work.bottom};
    }
    const int dpi = MonitorDpi(monitor);
    info.dpi = dpi >= kMinDpi && dpi <= kMaxDpi ? dpi : kDefaultDpi;
    return info;
  }

  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    posted_.push_back(std::move(task));
    // One wake message at a time: the queue never fills the thread's message queue, and a task
    // posted while the system's queue is full still runs with the next wake.
    if (!wake_pending_) wake_pending_ = PostMessageW(messages_, kRunPostedMessage, 0, 0) != 0;
  }

  uint32_t StartTimer(uint32_t period_ms, std::function<void()> tick) override {
    uint32_t id = next_timer_id_++;
    while (id == 0 || timers_.count(id)) id = next_timer_id_++;
    timers_[id] = std::make_shared<std::function<void()>>(std::move(tick));
    if (SetTimer(messages_, id, std::max<uint32_t>(period_ms, 1), nullptr) == 0)
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "SetTimer: error %lu", GetLastError());
    return id;
  }

  void StopTimer(uint32_t timer_id) override {
    if (timers_.erase(timer_id) == 0) return;
    KillTimer(messages_, timer_id);
  }

  void RunLoop() override {
    const size_t level = loops_.size();
    loops_.push_back(false);
    MSG message;
    while (!loops_[level]) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        // WM_QUIT ends every level: put it back for the loop around this one.
        PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
      if (got < 0) break;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    loops_.pop_back();
  }

  void QuitLoop() override {
    // A second QuitLoop before the innermost loop returned is meant for the one around it.
    for (size_t level = loops_.size(); level-- > 0;) {
      if (loops_[level]) continue;
      loops_[level] = true;
      // Wakes a GetMessage that waits, should the call come from outside a dispatch.
      PostMessageW(messages_, WM_NULL, 0, 0);
      return;
    }
  }

  void ShowErrorBox(const std::string& title, const std::string& text) override {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "%s: %s", title.c_str(), text.c_str());
    // Task-modal: the program's windows take no input until it is read, as GTK's modal dialog.
    MessageBoxW(nullptr, WideFromUtf8(text, kMaxErrorTextBytes).c_str(),
                WideFromUtf8(title, kMaxErrorTextBytes).c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
  }

  bool AutomaticAnswer(int* result) override {
    *result = 0;
    return false;
  }

 private:
  static LRESULT CALLBACK MessageProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* backend = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (backend && message == kRunPostedMessage) {
      backend->RunOnePosted();
      return 0;
    }
    if (backend && message == WM_TIMER) {
      backend->Tick(static_cast<uint32_t>(wparam));
      return 0;
    }
    if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  // One task per wake message, so that a task running a nested loop lets the tasks after it
  // run inside that loop, in order.
  void RunOnePosted() {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (posted_.empty()) {
        wake_pending_ = false;
        return;
      }
      task = std::move(posted_.front());
      posted_.pop_front();
      wake_pending_ =
          !posted_.empty() && PostMessageW(messages_, kRunPostedMessage, 0, 0) != 0;
    }
    if (task) task();
  }

  void Tick(uint32_t timer_id) {
    // KillTimer leaves WM_TIMER messages already queued: a stopped timer's are dropped here.
    const auto found = timers_.find(timer_id);
    if (found == timers_.end()) return;
    // The tick may stop or start timers, this one included, so it runs from its own reference.
    std::shared_ptr<std::function<void()>> tick = found->second;
    (*tick)();
  }

  HWND messages_ = nullptr;  // message-only window of the UI thread

  std::mutex mutex_;  // guards posted_, wake_pending_ and closing_
  std::deque<std::function<void()>> posted_;
  bool wake_pending_ = false;  // a kRunPostedMessage is in the thread's queue
  bool closing_ = false;

  // The rest belongs to the UI thread.
  std::map<uint32_t, std::shared_ptr<std::function<void()>>> timers_;
  uint32_t next_timer_id_ = 1;
  std::vector<bool> loops_;  // one per running loop, innermost last: asked to end
};

}  // namespace

std::unique_ptr<Backend> CreateWin32Backend() {
  if (!StartGdiplus()) return nullptr;
  BecomeDpiAware();
  auto backend = std::make_unique<Win32Backend>();
  if (!backend->Start()) return nullptr;
  return backend;
}

}  // namespace ui
