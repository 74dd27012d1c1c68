// vela-ui-shots: shows the launcher's windows, built from the built-in skin with the launcher's
// own controls, in the states the README pictures: the update page with release notes and the
// bar at 37 percent, the launch page in the middle of its animation, and the failure dialog
// over the update page. Each state is snapshotted (VELA_UI_SNAPSHOT_DIR) once painted; on a
// display the windows stay up for --hold-ms so the screen can be captured.
//
//   vela-ui-shots --page update|launch|failed [--hold-ms N]     (see --help)
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/tool_flags.h"
#include "tarn_launcher/wnd/dui_callback.h"
#include "tarn_launcher/wnd/failed_dlg.h"
#include "tarn_launcher/wnd/frame_image_ui.h"
#include "tarn_launcher/wnd/launch_progress_ui.h"
#include "tarn_launcher/wnd/main_wnd.h"
#include "tarn_launcher/wnd/update_progress_ui.h"
#include "ui_toolkit/rich_edit.h"
#include "ui_toolkit/tab_layout.h"
#include "ui_toolkit/window.h"

namespace {

constexpr const wchar_t kNotes[] =
    L"1. 新增赛季活动入口，登录即可领取奖励\n"
    L"2. 优化下载速度，断点续传更稳定\n"
    L"3. 修复部分玩家启动游戏时的黑屏问题\n"
    L"4. 调整好友列表排序，常玩的好友排在前面\n"
    L"5. 提升高分辨率屏幕下的显示效果\n"
    L"6. 其他已知问题修复与性能优化";
// How many times the frame timer is fired by hand before the animation is stopped.
constexpr int kLaunchFramesShown = 11;
constexpr int kMaxHoldMs = 600000;

constexpr const char kUsage[] =
    "usage: vela-ui-shots --page update|launch|failed [--hold-ms N]\n"
    "       vela-ui-shots --help | --version\n"
    "Shows the launcher's windows in fixed states and snapshots them to\n"
    "$VELA_UI_SNAPSHOT_DIR; on a display they stay up for N ms (at most 600000).\n"
    "Options take their value as --name VALUE or --name=VALUE.\n";

enum class Page { kUpdate, kLaunch, kFailed };

// Carries one page state from setup to exit. InitWindow fills the page and asks for the snapshot;
// then either a timer quits the message loop after the hold, or, for the failure page, a posted
// message opens the dialog and the loop is quit once that is done.
class PreviewWnd : public ui::WindowImplBase {
 public:
  PreviewWnd(Page page, int hold_ms) : page_(page), hold_ms_(hold_ms) {}

  std::wstring GetWindowClassName() const override { return L"TARN_UPDATE_WND"; }
  std::wstring GetSkinFile() override { return L"layout/MainWnd.xml"; }
  int GetResourceType() const override { return ui::UILIB_ZIPRESOURCE; }
  int GetResourceID() const override { return 129; }
  ui::CControlUI* CreateControl(const std::wstring& tag) override {
    return callback_.CreateControl(tag);
  }
  intptr_t OnClose(uint32_t, uintptr_t, intptr_t, bool& handled) override {
    // Marked handled so that closing the window by hand simply quits the loop, before the hold is
    // over.
    handled = true;
    PostQuitMessage(0);
    return 0;
  }

  void InitWindow() override {
    const ui::ScreenInfo screen = ui::Backend::Get().PrimaryScreen();
    paint_manager_.SetDefaultFont(L"Microsoft Yahei", 12, false, false, false);
    // The DPI is set before a page is shown, since Place works out the window size with
    // ScaleValue.
    paint_manager_.SetDPI(MainWnd::StepDpi(ui::CPaintManagerUI::GetPrimaryMonitorDPI(),
                                           MainWnd::MaxDpiFor(screen.width, screen.height)));
    if (page_ == Page::kLaunch) {
      ShowLaunchPage();
    } else {
      ShowUpdatePage();
    }
    RequestSnapshot();
    if (page_ == Page::kFailed) {
      // Posted, not called: ShowModal does not return until the dialog closes and would hold up
      // InitWindow. No hold timer is started for the main window here, as the dialog has its own.
      PostMsg(kShowDialog);
    } else {
      QuitAfterHold();
    }
  }

  intptr_t HandleCustomMessage(uint32_t msg, uintptr_t, intptr_t, bool& handled) override {
    if (msg != kShowDialog) return 0;
    handled = true;
    FailedDlg dialog;
    if (dialog.Create(this, L"update_failed_wnd", 0, 0)) {
      dialog.CenterWindow();
      // On a display nobody answers: the dialog closes itself after the hold.
      const uint32_t timer = ui::Backend::Get().StartTimer(
          static_cast<uint32_t>(hold_ms_ > 0 ? hold_ms_ : 1), [&dialog] { dialog.Close(0); });
      dialog.ShowModal();
      ui::Backend::Get().StopTimer(timer);
    }
    // Outside the if on purpose of order: when the dialog cannot be created, nothing else would
    // end the message loop for this page.
    PostQuitMessage(0);
    return 0;
  }

 private:
  static constexpr uint32_t kShowDialog = 7001;

  // Takes the size before DPI scaling. Centering follows the resize because the position depends
  // on the final size.
  void Place(int width, int height) {
    ResizeClient(paint_manager_.ScaleValue(width), paint_manager_.ScaleValue(height));
    CenterWindow();
    ShowWindow(true);
  }

  void ShowUpdatePage() {
    Place(730, 500);
    // In both pages a control that the skin lacks is passed over, and the window is shown without
    // it.
    if (auto* tab = paint_manager_.FindControlAs<ui::CTabLayoutUI>(L"MainTab", L"TabLayout")) tab->SelectItem(0);
    if (auto* content = paint_manager_.FindControlAs<ui::CRichEditUI>(L"content", L"RichEdit")) content->SetText(kNotes);
    if (auto* bar = paint_manager_.FindControlAs<UpdateProgressUI>(L"dl_progress", L"UpdateProgress")) {
      bar->BindLabel();
      bar->Start();
      // The total comes first, then the amount done: 37 of 100. The bar's timer is then fired by
      // hand, so its handler has run before InitWindow requests the snapshot.
      bar->SetProgress(100, 37);
      paint_manager_.FireTimer(bar, UpdateProgressUI::TIMER_UPDATE_PROGRESS);
    }
  }

  void ShowLaunchPage() {
    if (auto* tab = paint_manager_.FindControlAs<ui::CTabLayoutUI>(L"MainTab", L"TabLayout")) tab->SelectItem(1);
    Place(180, 180);
    if (auto* frame = paint_manager_.FindControlAs<FrameImageUI>(L"launch_frame", L"FrameImage")) {
      // Comes after Place, because the frame is centered in the window at its final size.
      frame->CenterInWindow();
      frame->Play(true);
      // Stepping the animation by hand, not by the clock, brings it to the same point in each run;
      // Stop then keeps later ticks from moving it on.
      for (int i = 0; i < kLaunchFramesShown; ++i) {
        paint_manager_.FireTimer(frame, FrameImageUI::TIMER_FRAME);
      }
      frame->Stop();  // the picture holds still
    }
    if (auto* bar = paint_manager_.FindControlAs<LaunchProgressUI>(L"launch_progress", L"LaunchProgress")) {
      bar->BindLabel();
      bar->Start();
      bar->SetProgress(100, 45);
      paint_manager_.FireTimer(bar, LaunchProgressUI::TIMER_LAUNCH_PROGRESS);
    }
  }

  void QuitAfterHold() {
    // A hold of 0, the default, becomes 1 ms, so the quit still arrives through a timer while the
    // message loop runs.
    ui::Backend::Get().StartTimer(static_cast<uint32_t>(hold_ms_ > 0 ? hold_ms_ : 1),
                                  [] { ui::CWindowWnd::PostQuitMessage(0); });
  }

  Page page_;
  int hold_ms_;
  CDuiCallback callback_;
};

// Leaves *page untouched when the text is none of the three words; the comparison is
// case-sensitive.
bool ParsePage(const std::string& text, Page* page) {
  if (text == "update") *page = Page::kUpdate;
  else if (text == "launch") *page = Page::kLaunch;
  else if (text == "failed") *page = Page::kFailed;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Page page = Page::kUpdate;
  int hold_ms = 0;
  vela_tool::FlagTable flags;
  flags["--page"] = {true, [&page](const std::string& v) { return ParsePage(v, &page); }};
  // The range 0 to 600000 keeps the later casts to uint32_t free of loss.
  flags["--hold-ms"] = {true, vela_tool::SetInt(hold_ms, 0, kMaxHoldMs)};
  std::string error;
  const vela_tool::CommandLine parsed = vela_tool::ParseFlags(argc, argv, flags, error);
  if (parsed != vela_tool::CommandLine::kRun) {
    return vela_tool::NonRunExit({"vela-ui-shots", VELA_TOOL_VERSION, kUsage}, parsed, error);
  }
  // Registered before Create, which builds the window from a skin that uses these controls.
  control_registry::RegisterLauncherControls();
  PreviewWnd window(page, hold_ms);
  if (!window.Create(nullptr, L"Vela", ui::kWsOverlappedWindow, 0)) return 1;
  ui::CWindowWnd::MessageLoop();
  return 0;
}
