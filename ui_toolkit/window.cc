#include "ui_toolkit/window.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "kd_common/icon_file.h"
#include "kd_common/text.h"
#include "ui_toolkit/window_snapshot.h"

namespace ui {

// Lives while the native window does. Posted messages hold a weak_ptr to it, a modal loop a
// shared_ptr, so its result outlives the window object.
struct CWindowWnd::Alive {
  bool modal_running = false;
  int modal_result = -1;
  // Set when the native window goes: a ShowModal still holding the token must not let messages
  // posted before reach a window that may be released by now.
  bool destroyed = false;
};

namespace {

// The UI thread's loops: PostQuitMessage ends the innermost and each modal loop on the way out
// passes the request on, until the outermost has ended.
bool g_quit_requested = false;
// SetProgramClass's name; UI thread.
std::string& ProgramClass() {
  static std::string* const name = new std::string();
  return *name;
}

}  // namespace

CWindowWnd::CWindowWnd() : paint_manager_(this) {}

CWindowWnd::~CWindowWnd() {
  {
    std::lock_guard<std::mutex> lock(alive_lock_);
    alive_.reset();
  }
  host_.reset();
}

std::shared_ptr<CWindowWnd::Alive> CWindowWnd::CurrentAlive() {
  std::lock_guard<std::mutex> lock(alive_lock_);
  return alive_;
}

bool CWindowWnd::Create(CWindowWnd* owner, const std::wstring& title, uint32_t style,
                        uint32_t ex_style) {
  (void)ex_style;
  if (host_) return false;
  owner_ = owner;
  style_ = style;
  host_ = Backend::Get().CreateHostWindow(this, owner != nullptr ? owner->host() : nullptr,
                                          paint_manager_.IsTransparent());
  if (!host_) return false;
  {
    std::lock_guard<std::mutex> lock(alive_lock_);
    alive_ = std::make_shared<Alive>();
  }
  if (!ProgramClass().empty()) host_->SetClass(ProgramClass());
  host_->SetTitle(kd_common::wide_to_utf8(title));
  const Size init = paint_manager_.GetInitSize();
  if (init.cx > 0 && init.cy > 0)
    ResizeClient(paint_manager_.ScaleValue(init.cx), paint_manager_.ScaleValue(init.cy));
  return true;
}

void CWindowWnd::CenterWindow() {
  if (!host_) return;
  const bool over_owner = owner_ != nullptr && owner_->host() != nullptr;
  const Rect area = over_owner ? owner_->host()->Bounds() : Backend::Get().PrimaryScreen().work_area;
  const Rect bounds = host_->Bounds();
  int left = area.left + (area.width() - bounds.width()) / 2;
  int top = area.top + (area.height() - bounds.height()) / 2;
  if (!over_owner) {
    // A window larger than the work area keeps its title on screen.
    left = std::max(left, area.left);
    top = std::max(top, area.top);
  }
  SetBounds(Rect{left, top, left + bounds.width(), top + bounds.height()});
}

void CWindowWnd::ShowWindow(bool show) {
  if (!host_) return;
  if (show) {
    host_->Show();
    host_->Invalidate();
  } else {
    host_->Hide();
  }
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  if (!host_) return;
  const Rect bounds = host_->Bounds();
  SetBounds(Rect{bounds.left, bounds.top, bounds.left + cx, bounds.top + cy});
}

void CWindowWnd::SetBounds(const Rect& bounds) {
  if (host_) host_->SetBounds(bounds);
}

Rect CWindowWnd::GetWindowRect() const { return host_ ? host_->Bounds() : Rect{}; }

void CWindowWnd::Minimize() {
  if (host_) host_->Minimize();
}

void CWindowWnd::BringToForeground() {
  if (host_) host_->Raise();
}

bool CWindowWnd::SetIcon(const std::wstring& path, bool big) {
  (void)big;  // one icon serves every size here
  return host_ && host_->SetIconFromFile(kd_common::wide_to_ansi(path));
}

bool CWindowWnd::SetIconFromIcoBytes(const std::string& ico) {
  if (!host_) return false;
  std::vector<IconImage> images;
  for (kd_common::IconImage& image : kd_common::icon_png_images(ico.data(), ico.size()))
    images.push_back(IconImage{image.side, image.side, std::move(image.png)});
  return host_->SetIconImages(images);
}

void CWindowWnd::SetProgramClass(const std::string& name) { ProgramClass() = name; }

int CWindowWnd::ShowModal() {
  std::shared_ptr<Alive> alive = CurrentAlive();
  if (!host_ || !alive) return -1;
  // The owner may go while the dialog runs: it is reached again only through its token.
  CWindowWnd* owner = owner_;
  std::weak_ptr<Alive> owner_alive = owner != nullptr ? owner->CurrentAlive() : nullptr;
  if (owner != nullptr && owner->host() != nullptr) owner->host()->SetSensitive(false);
  int answer = 0;
  auto_answer_pending_ = Backend::Get().AutomaticAnswer(&answer);
  auto_answer_ = answer;
  alive->modal_running = true;
  ShowWindow(true);
  if (auto_answer_pending_) {
    // Normally the answer follows the first paint (so a snapshot shows the dialog); a window
    // that is never painted (no size) answers from here, after the paint that Show queued.
    std::weak_ptr<Alive> weak = alive;
    Backend::Get().Post([weak, this] {
      std::shared_ptr<Alive> still = weak.lock();
      if (still && !still->destroyed && auto_answer_pending_) {
        auto_answer_pending_ = false;
        Close(auto_answer_);
      }
    });
  }
  if (alive->modal_running) Backend::Get().RunLoop();
  // `this` may be gone from here on (OnFinalMessage may have released it): locals only.
  alive->modal_running = false;
  std::shared_ptr<Alive> owner_still = owner_alive.lock();
  if (owner_still && !owner_still->destroyed && owner->host() != nullptr) {
    owner->host()->SetSensitive(true);
  }
  if (g_quit_requested) Backend::Get().QuitLoop();
  return alive->modal_result;
}

void CWindowWnd::Close(int result) {
  PostMsg(kWmClose, static_cast<uintptr_t>(result));
}

void CWindowWnd::PostMsg(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  std::weak_ptr<Alive> weak = CurrentAlive();
  Backend::Get().Post([weak, this, msg, wparam, lparam] {
    std::shared_ptr<Alive> alive = weak.lock();
    if (alive && !alive->destroyed) HandleMessage(msg, wparam, lparam);
  });
}

intptr_t CWindowWnd::SendMsg(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return HandleMessage(msg, wparam, lparam);
}

void CWindowWnd::PostQuitMessage(int code) {
  (void)code;
  g_quit_requested = true;
  Backend::Get().QuitLoop();
}

void CWindowWnd::MessageLoop() {
  Backend::Get().RunLoop();
  g_quit_requested = false;
}

void CWindowWnd::RequestSnapshot() {
  if (SnapshotFolder().empty()) return;
  snapshot_pending_ = true;
  if (host_) host_->Invalidate();
}

intptr_t CWindowWnd::HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  (void)lparam;
  if (msg == kWmClose) DestroyWindow(static_cast<int>(wparam));
  return 0;
}

void CWindowWnd::DestroyWindow(int result) {
  if (!host_) return;
  std::shared_ptr<Alive> alive;
  {
    std::lock_guard<std::mutex> lock(alive_lock_);
    alive = std::move(alive_);
  }
  paint_manager_.KillAllTimers();
  host_.reset();
  auto_answer_pending_ = false;
  snapshot_pending_ = false;
  if (alive) {
    alive->destroyed = true;
    alive->modal_result = result;
    if (alive->modal_running) {
      alive->modal_running = false;
      Backend::Get().QuitLoop();
    }
  }
  HandleMessage(kWmDestroy, 0, 0);
  OnFinalMessage();  // last: it may release this object
}

void CWindowWnd::OnPaint(Canvas& canvas) {
  if (!host_) return;
  const Rect bounds = host_->Bounds();
  const Size size{bounds.width(), bounds.height()};
  if (size.cx != laid_out_.cx || size.cy != laid_out_.cy || paint_manager_.NeedsLayout()) {
    paint_manager_.Layout(size.cx, size.cy);
    laid_out_ = size;
  }
  paint_manager_.Measure(canvas);
  paint_manager_.Paint(canvas);
  if (snapshot_pending_) {
    snapshot_pending_ = false;
    WriteSnapshot(paint_manager_, size.cx, size.cy, GetWindowClassName());
  }
  if (auto_answer_pending_) {
    auto_answer_pending_ = false;
    Close(auto_answer_);
  }
}

void CWindowWnd::OnMouse(const MouseEvent& event) {
  paint_manager_.OnMouse(event.x, event.y, static_cast<int>(event.action));
}

void CWindowWnd::OnKey(Key key, bool alt) {
  // Escape would close a dialog on Windows; here it is swallowed. Return is passed on to no
  // default action either.
  if (key == Key::kF4 && alt) PostMsg(kWmClose, 0);
}

void CWindowWnd::OnCloseRequest() { PostMsg(kWmClose, 0); }

bool CWindowWnd::IsCaption(int x, int y) {
  if (!host_) return false;
  const Rect caption = paint_manager_.GetCaptionRect();
  const int width = host_->Bounds().width();
  const Rect area{paint_manager_.ScaleValue(caption.left), paint_manager_.ScaleValue(caption.top),
                  width - paint_manager_.ScaleValue(caption.right),
                  paint_manager_.ScaleValue(caption.bottom)};
  if (!area.contains(x, y)) return false;
  // A button in the title bar takes its press; dragging from it would swallow the click.
  CControlUI* control = paint_manager_.FindControlAt(x, y);
  return control == nullptr ||
         (control->GetInterface(L"Button") == nullptr &&
          control->GetInterface(L"ScrollBar") == nullptr &&
          control->GetInterface(L"RichEdit") == nullptr);
}

}  // namespace ui
