// The launcher's only top-level window. Its page kind picks the update page (release notes, a
// bar and a percentage) or the small launch page (an animation, a percentage and a thin bar). It
// drives the rest of the run: prepares the client's processes, has the engine start its worker,
// shows the worker's progress, starts the client when the update is complete, shows the failure
// dialog when something fails, and ends the process.
//
// UI thread: creation, messages, timers, the modal dialog. OnProgress runs on the update worker
// and only stores numbers and posts messages. Quit may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tarn_launcher/wnd/dui_callback.h"
#include "tarn_launcher/wnd/main_window.h"
#include "ui_toolkit/window.h"

namespace ui {
class CTabLayoutUI;
class CRichEditUI;
}  // namespace ui
class UpdateProgressUI;
class LaunchProgressUI;
class FrameImageUI;
class FailedDlg;

class MainWnd : public MainWindow, public ui::WindowImplBase {
 public:
  enum Message : uint32_t {
    WM_SHOW_FAILED = 6001,
    WM_START_PROGRESS = 6003,
    WM_UPDATE_DONE = 6004,
  };
  enum Page : int32_t { kUpdatePage = 1, kLaunchPage = 3 };
  static constexpr int32_t kModeFailed = 3;

  // The process's main window (the default of CoreWrapper's window factory).
  static std::shared_ptr<MainWindow> Create();

  MainWnd();
  ~MainWnd() override;

  // MainWindow
  void SetMode(int32_t start_mode, int32_t page_kind) override;
  bool CreateWnd(const std::wstring& title) override;
  void SetIcon(const std::wstring& icon_path, bool big) override;
  void SetIconFromIcoBytes(const std::string& ico) override;
  void RunMessageLoop() override;
  void OnProgress(int32_t code, int64_t total, int64_t done) override;

  // ui::WindowImplBase
  std::wstring GetWindowClassName() const override { return L"TARN_UPDATE_WND"; }
  void OnFinalMessage() override {}
  // Notes in the log how long the first frame took from the start of Run.
  void OnPaint(ui::Canvas& canvas) override;
  void InitWindow() override;
  void OnClick(ui::TNotifyUI& msg) override;
  std::wstring GetSkinFile() override { return L"layout/MainWnd.xml"; }
  int GetResourceType() const override;
  int GetResourceID() const override;
  std::wstring GetSkinFolder() override;
  std::wstring GetZIPFileName() const override;
  int GetDefaultResourceType() override;
  intptr_t OnClose(uint32_t msg, uintptr_t wparam, intptr_t lparam, bool& handled) override;
  intptr_t HandleCustomMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam,
                               bool& handled) override;
  ui::CControlUI* CreateControl(const std::wstring& tag) override {
    return callback_.CreateControl(tag);
  }

  // Closes an open failure dialog, has the updater copy deleted and ends the process with exit
  // code 0 at once. Any thread.
  [[noreturn]] static void Quit();

  // 192 for a primary screen of more pixels than 1920 x 1080, else 120.
  static int MaxDpiFor(int screen_width, int screen_height);
  // The window's DPI for a monitor's: at most max_dpi, then up to the next of 96, 120, 144, 168,
  // 192 (above 192 unchanged).
  static int StepDpi(int dpi, int max_dpi);

  int32_t mode() const { return mode_; }
  int32_t page() const { return page_; }

 private:
  void InitMaxDpi();
  void SetDpi(int dpi);
  void ResizeAndShow(int width, int height);
  // Shows the page, then prepares the client's processes and starts the worker off the UI
  // thread, so the window keeps painting through the waits.
  void StartWork();
  void PrepareWork();
  static void StopLoneCore();
  static void WaitClientExit();
  void OnStartProgress();
  void OnShowFailed();
  std::wstring FailedDialogTitle() const;
  void OnUpdateDone();
  static void LaunchThread(MainWnd* window);
  void JoinPrepareThread();

  int max_dpi_ = 0;
  bool painted_ = false;
  int64_t created_ms_ = 0;  // steady clock at CreateWnd, for the first frame's log line
  std::wstring title_;      // CreateWnd's; UI thread
  // The worker of this StartWork has reported its end (done or failed); a start of the progress
  // that arrives after it must not set the bar back to 0. UI thread only.
  bool work_ended_ = false;
  // From StartWork until the failure dialog: a retry button that a skin puts on the window does
  // nothing meanwhile, so it neither blocks the UI thread on the running preparation nor starts
  // a second update. UI thread only.
  bool work_running_ = false;
  int32_t mode_ = 0;
  int32_t page_ = 0;
  CDuiCallback callback_;
  // Borrowed from the layout tree, set once by InitWindow before any worker exists.
  UpdateProgressUI* dl_progress_ = nullptr;
  LaunchProgressUI* launch_progress_ = nullptr;
  FrameImageUI* launch_frame_ = nullptr;
  ui::CTabLayoutUI* main_tab_ = nullptr;
  ui::CRichEditUI* content_ = nullptr;
  // Written by the UI thread, read by Quit on any thread.
  std::mutex dialog_mutex_;
  std::shared_ptr<FailedDlg> failed_dialog_;
  // Runs the waits of StartWork; UI thread only.
  std::thread prepare_thread_;
};
