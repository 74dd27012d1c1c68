/*
 * Runs the update from the window's side as a loop of posted messages. InitWindow finds the
 * controls and calls StartWork, which shows the page and leaves the waits and the worker's start
 * to a prepare thread. The worker reports through OnProgress, and HandleCustomMessage takes the
 * posted results back to the UI thread: progress starts, the client is launched after a finished
 * update, or the failure dialog opens and a retry leads to StartWork again. Quit ends the process
 * from wherever the run is over.
 */
#include "tarn_launcher/wnd/main_wnd.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "kd_common/file_helper.h"
#include "kd_common/os/process.h"
#include "kd_common/other/other.h"
#include "kd_common/process/process_helper.h"
#include "kd_common/text.h"
#include "tarn_launcher/tarn_launcher.h"
#include "tarn_launcher/wnd/failed_dlg.h"
#include "tarn_launcher/wnd/frame_image_ui.h"
#include "tarn_launcher/wnd/launch_progress_ui.h"
#include "tarn_launcher/wnd/skin_source.h"
#include "tarn_launcher/wnd/update_progress_ui.h"
#include "ui_toolkit/rich_edit.h"
#include "ui_toolkit/tab_layout.h"

namespace {

// Page sizes before scaling; ResizeAndShow converts them for the window's DPI.
constexpr int kUpdateWidth = 730;
constexpr int kUpdateHeight = 500;
constexpr int kLaunchSize = 180;
constexpr int kClientWaitChecks = 10;
constexpr auto kClientWaitStep = std::chrono::milliseconds(1000);
constexpr auto kLaunchDelay = std::chrono::milliseconds(1000);
constexpr int64_t kLargestModestScreen = 1920 * 1080;

// The one main window of the process, for Quit on any thread.
std::atomic<MainWnd*> g_main_wnd{nullptr};
// An open failure dialog gets a close request from Quit; set by the UI thread around its loop.
std::atomic<bool> g_dialog_open{false};

}  // namespace

std::shared_ptr<MainWindow> MainWnd::Create() { return std::make_shared<MainWnd>(); }

// Registers the window so that the static Quit can find it from another thread.
MainWnd::MainWnd() { g_main_wnd.store(this); }

MainWnd::~MainWnd() {
  if (launch_frame_ && launch_frame_->IsPlaying()) launch_frame_->Stop();
  // The prepare thread works on this object, and destroying a std::thread that is still joinable
  // would terminate the process.
  JoinPrepareThread();
  std::lock_guard<std::mutex> lock(dialog_mutex_);
  failed_dialog_.reset();
  // The pointer is cleared only if it still names this window, so a window registered later stays
  // known to Quit.
  MainWnd* self = this;
  g_main_wnd.compare_exchange_strong(self, nullptr);
}

// InitWindow picks its road by both values, so they must be set before the window is created.
void MainWnd::SetMode(int32_t start_mode, int32_t page_kind) {
  mode_ = start_mode;
  page_ = page_kind;
}

namespace {

// A steady clock keeps the measured durations free of changes to the system time.
int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool MainWnd::CreateWnd(const std::wstring& title) {
  created_ms_ = SteadyNowMs();
  title_ = title;
  return ui::WindowImplBase::Create(nullptr, title, ui::kWsOverlappedWindow, 0);
}

void MainWnd::SetIcon(const std::wstring& icon_path, bool big) {
  ui::CWindowWnd::SetIcon(icon_path, big);
}

void MainWnd::SetIconFromIcoBytes(const std::string& ico) {
  ui::CWindowWnd::SetIconFromIcoBytes(ico);
}

// Windows lists no owned window in its task bar, and the dialog keeps its layout's name there.
// Linux task bars and window lists show a dialog by its title: it carries the product's, as
// the main window does.
std::wstring MainWnd::FailedDialogTitle() const {
#ifdef _WIN32
  return L"update_failed_wnd";
#else
  return title_;
#endif
}

void MainWnd::RunMessageLoop() {
  MessageLoop();
  // The loop may end while the preparation is still waiting for the client's processes; this call
  // then blocks until that thread is through.
  JoinPrepareThread();
}

void MainWnd::OnProgress(int32_t code, int64_t total, int64_t done) {
  // A report with code -1 is dropped whole, its byte counts included.
  if (code == -1) return;
  if (page_ == kUpdatePage && dl_progress_) dl_progress_->SetProgress(total, done);
  if (page_ == kLaunchPage && launch_progress_) launch_progress_->SetProgress(total, done);
  if (code == LauncherCoreWrapper::PROGRESS_FAILED) PostMsg(WM_SHOW_FAILED);
  if (code == LauncherCoreWrapper::PROGRESS_DONE) PostMsg(WM_UPDATE_DONE);
}

void MainWnd::OnPaint(ui::Canvas& canvas) {
  ui::WindowImplBase::OnPaint(canvas);
  // Paints before the window is visible do not count as the first frame, and painted_ limits the
  // log line to one.
  if (painted_ || !host() || !host()->IsVisible()) return;
  painted_ = true;
  const int64_t now = SteadyNowMs();
  const int64_t started = g_core ? g_core->run_started_ms() : 0;
  // A start time of 0, or no core, is logged as -1 ms.
  KD_LOG(kd_common::LOG_LEVEL_INFO,
         "first frame %lld ms after Run, %lld ms after the window's creation",
         static_cast<long long>(started > 0 ? now - started : -1),
         static_cast<long long>(now - created_ms_));
}

void MainWnd::InitWindow() {
  // Must come before SetDpi: with max_dpi_ still 0, StepDpi would cap each monitor's DPI to 0 and
  // answer 96.
  InitMaxDpi();
  paint_manager_.SetDefaultFont(L"Microsoft Yahei", 12, false, false, false);
  SetDpi(ui::CPaintManagerUI::GetPrimaryMonitorDPI());
  // A control that is not found leaves a null pointer, which is why the uses below test for it.
  dl_progress_ = paint_manager_.FindControlAs<UpdateProgressUI>(L"dl_progress", L"UpdateProgress");
  main_tab_ = paint_manager_.FindControlAs<ui::CTabLayoutUI>(L"MainTab", L"TabLayout");
  content_ = paint_manager_.FindControlAs<ui::CRichEditUI>(L"content", L"RichEdit");
  launch_frame_ = paint_manager_.FindControlAs<FrameImageUI>(L"launch_frame", L"FrameImage");
  launch_progress_ =
      paint_manager_.FindControlAs<LaunchProgressUI>(L"launch_progress", L"LaunchProgress");
  if (dl_progress_) dl_progress_->BindLabel();
  if (launch_progress_) launch_progress_->BindLabel();
  BringToForeground();
  if (mode_ == kModeFailed) {
    // Posted, not called: OnShowFailed runs a modal loop, which would otherwise hold up the
    // window's own initialization.
    PostMsg(WM_SHOW_FAILED);
  } else if (mode_ >= 0 && mode_ <= 2) {
    StartWork();
  }
  // Without the maximize box and the sizing border the window keeps the size its page was given.
  ModifyStyle(ui::kWsMaximizeBox | ui::kWsThickFrame, 0);
}

int MainWnd::MaxDpiFor(int screen_width, int screen_height) {
  // Multiplied in 64 bits. Exactly 1920 x 1080 still gives 120, while 2560 x 1440 gives 192.
  const int64_t pixels = static_cast<int64_t>(screen_width) * screen_height;
  return pixels > kLargestModestScreen ? 192 : 120;
}

// A monitor at 144 with a maximum of 120 gives 120; one at 110 with a maximum of 192 is raised to
// 120.
int MainWnd::StepDpi(int dpi, int max_dpi) {
  if (dpi > max_dpi) dpi = max_dpi;
  for (int step : {96, 120, 144, 168, 192}) {
    if (step >= dpi) return step;
  }
  return dpi;
}

void MainWnd::InitMaxDpi() {
  const ui::ScreenInfo screen = ui::Backend::Get().PrimaryScreen();
  max_dpi_ = MaxDpiFor(screen.width, screen.height);
  KD_LOG(kd_common::LOG_LEVEL_INFO, "max_dpi = %d", max_dpi_);
}

void MainWnd::SetDpi(int dpi) { paint_manager_.SetDPI(StepDpi(dpi, max_dpi_)); }

void MainWnd::ResizeAndShow(int width, int height) {
  // ScaleValue depends on the DPI, so SetDpi has to run first; centering needs the final size.
  ResizeClient(paint_manager_.ScaleValue(width), paint_manager_.ScaleValue(height));
  CenterWindow();  // no owner: the primary screen's work area
  ShowWindow(true);
}

void MainWnd::StartWork() {
  if (page_ == kUpdatePage) {
    ResizeAndShow(kUpdateWidth, kUpdateHeight);
    if (main_tab_) main_tab_->SelectItem(0);
    if (content_) content_->SetText(kd_common::utf8_to_wide(g_core->GetUpdateContent()));
    RequestSnapshot();
  } else if (page_ == kLaunchPage) {
    if (main_tab_) main_tab_->SelectItem(1);
    ResizeAndShow(kLaunchSize, kLaunchSize);
    if (launch_frame_) {
      // Reads the window's rectangle, so it must follow ResizeAndShow.
      launch_frame_->CenterInWindow();
      launch_frame_->Play(true);
    }
    RequestSnapshot();
  }
  // Assigning to a std::thread that is still joinable terminates the process, so an earlier run's
  // thread is joined first.
  JoinPrepareThread();
  work_ended_ = false;
  work_running_ = true;
  prepare_thread_ = std::thread(&MainWnd::PrepareWork, this);
}

// The waits take up to ten seconds for the client's processes and the list request up to
// thirteen; they run here so the window keeps painting and answering meanwhile.
void MainWnd::PrepareWork() {
  // Comes before the wait: a core process left alone would otherwise use up its checks.
  StopLoneCore();
  WaitClientExit();
  // Without a worker the engine has reported the end already (a failed list, or nothing left
  // to fetch): the failure dialog or the start that follows an update comes from that report.
  if (g_core->StartUpdate()) PostMsg(WM_START_PROGRESS);
}

void MainWnd::JoinPrepareThread() {
  // Without a running thread this does nothing, so the callers need not know whether one was
  // started.
  if (prepare_thread_.joinable()) prepare_thread_.join();
}

void MainWnd::StopLoneCore() {
  using kd_common::process_helper::process_is_exist;
  // The core is ended only when neither of the other two client processes is running.
  if (process_is_exist(L"velagc.exe") || process_is_exist(L"veladefender.exe")) return;
  kd_common::process_helper::terminate_process(std::wstring(L"velacore.exe"));
}

void MainWnd::WaitClientExit() {
  using kd_common::process_helper::process_is_exist;
  // Returns at the first check that finds none of the three processes. After the last check it
  // gives up silently and the caller goes on.
  for (int check = 0; check < kClientWaitChecks; ++check) {
    if (!process_is_exist(L"velagc.exe") && !process_is_exist(L"velacore.exe") &&
        !process_is_exist(L"veladefender.exe")) {
      return;
    }
    std::this_thread::sleep_for(kClientWaitStep);
  }
}

void MainWnd::OnStartProgress() {
  // Posted as the prepare thread's last act: it has ended or is about to.
  JoinPrepareThread();
  // The worker is started before this is posted, so a quick one may have ended already.
  if (work_ended_) return;
  if (page_ == kUpdatePage && dl_progress_) dl_progress_->Start();
  if (page_ == kLaunchPage && launch_progress_) launch_progress_->Start();
}

void MainWnd::OnShowFailed() {
  // Both flags change before the modal loop, during which other messages can still be handled.
  work_ended_ = true;
  work_running_ = false;
  if (page_ == kUpdatePage && dl_progress_) dl_progress_->Stop();
  if (page_ == kLaunchPage) {
    if (launch_progress_) launch_progress_->Stop();
    if (launch_frame_) launch_frame_->Stop();
  }
  auto dialog = std::make_shared<FailedDlg>();
  {
    std::lock_guard<std::mutex> lock(dialog_mutex_);
    // Shared with Quit, which takes its own reference under the same lock.
    failed_dialog_ = dialog;
  }
  // Stays at cancel when the dialog cannot be created, so the process then ends.
  int result = FailedDlg::kCancel;
  if (dialog->Create(this, FailedDialogTitle(), 0, 0)) {
    dialog->CenterWindow();
    // Set only around the modal loop, so Quit sends its close request to a dialog that is actually
    // being shown.
    g_dialog_open.store(true);
    result = dialog->ShowModal();
    g_dialog_open.store(false);
  }
  // Cancel and feedback both end here; Quit does not return, so everything below is the retry.
  if (result != FailedDlg::kRetry) Quit();
  // After a failed start there is no update to run: the start that failed runs again.
  if (mode_ == kModeFailed && page_ != kUpdatePage && page_ != kLaunchPage) {
    if (g_core->RetryFailedStart()) {
      // The updater copy now runs on its own: its file must stay.
      if (g_core->failed_start == CoreWrapper::FailedStart::kHandOver) {
        kd_common::os::end_process_now(0);
      }
      Quit();
    }
    // A new message opens the next dialog after this call has returned, instead of nesting one
    // inside another.
    PostMsg(WM_SHOW_FAILED);
    return;
  }
  StartWork();
}

void MainWnd::OnUpdateDone() {
  work_ended_ = true;
  if (page_ == kUpdatePage && dl_progress_) dl_progress_->Finish();
  if (page_ == kLaunchPage && launch_progress_) launch_progress_->Finish();
  // The delay and the launch run on their own thread so the window can keep painting the full bar.
  // work_running_ stays true, so a retry button does nothing until a failed launch reaches
  // OnShowFailed.
  std::thread(&MainWnd::LaunchThread, this).detach();
}

void MainWnd::LaunchThread(MainWnd* window) {
  std::this_thread::sleep_for(kLaunchDelay);
  // The comparison ignores case: under the name "VelaLauncher.exe" the main program is launched,
  // under another name LaunchSelf is used.
  const std::wstring name = kd_common::native_file_name_part(g_core->self_path());
  const bool started = kd_common::to_lower(kd_common::wide_to_utf8(name)) == "velalauncher.exe"
                           ? g_core->LaunchMainExe()
                           : g_core->LaunchSelf();
  if (started) Quit();
  window->PostMsg(WM_SHOW_FAILED);
}

void MainWnd::Quit() {
  MainWnd* window = g_main_wnd.load();
  if (window && g_dialog_open.load()) {
    std::shared_ptr<FailedDlg> dialog;
    {
      std::lock_guard<std::mutex> lock(window->dialog_mutex_);
      // Copied under the lock and closed outside it, so Close does not run with the mutex held.
      dialog = window->failed_dialog_;
    }
    // Closed as a retry because another result would make OnShowFailed call Quit as well.
    if (dialog) dialog->Close(FailedDlg::kRetry);
  }
  if (g_core) g_core->DeleteUpdaterCopy();
  kd_common::os::end_process_now(0);
}

void MainWnd::OnClick(ui::TNotifyUI& msg) {
  if (!msg.sender) return;
  const std::wstring& name = msg.sender->GetName();
  if (name == L"min_btn" || name == L"failed_min_btn" || name == L"launch_failed_min_btn") {
    PostMsg(ui::kWmSysCommand, ui::kScMinimize);
  } else if (name == L"close_btn" || name == L"failed_close_btn" ||
             name == L"launch_failed_close_btn") {
    Quit();
  } else if (name == L"retry_btn") {
    if (work_running_) {
      KD_LOG(kd_common::LOG_LEVEL_INFO, "retry while the update runs: nothing to do");
      return;
    }
    StartWork();
  } else if (name == L"retry_launch") {
    // Launches the client without another update; if that fails, the window stays as it is.
    if (g_core->LaunchMainExe()) Quit();
  }
}

intptr_t MainWnd::OnClose(uint32_t, uintptr_t, intptr_t, bool& handled) {
  handled = true;
  // No return value is needed after this, since Quit is declared [[noreturn]].
  Quit();
}

intptr_t MainWnd::HandleCustomMessage(uint32_t msg, uintptr_t wparam, intptr_t, bool& handled) {
  switch (msg) {
    case WM_SHOW_FAILED:
      OnShowFailed();
      break;
    case WM_START_PROGRESS:
      OnStartProgress();
      break;
    case WM_UPDATE_DONE:
      OnUpdateDone();
      break;
    case ui::kWmDestroy:
      // Ends the loop that RunMessageLoop is waiting in.
      PostQuitMessage(0);
      break;
    case ui::kWmSysCommand:
      // Other system commands are returned with handled untouched, as are unknown messages.
      if (wparam != ui::kScMinimize) return 0;
      Minimize();
      break;
    default:
      return 0;
  }
  handled = true;
  return 0;
}

// Kind, folder and archive name are read from the current SkinSource on each call; the resource id
// is fixed.
int MainWnd::GetResourceType() const { return SkinSource::Current().kind; }
int MainWnd::GetResourceID() const { return SkinSource::kResourceId; }
std::wstring MainWnd::GetSkinFolder() { return SkinSource::Current().folder; }
std::wstring MainWnd::GetZIPFileName() const { return SkinSource::Current().zip_name; }

int MainWnd::GetDefaultResourceType() {
  KD_LOG(kd_common::LOG_LEVEL_ERROR, "skin config error!!");
  return ui::UILIB_ZIPRESOURCE;
}
