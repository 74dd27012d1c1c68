/*
 * Keeps one window's control tree running between the native window and the controls. Changes mark
 * the layout stale or ask the host for a paint; Layout, Measure and Paint then walk the tree from
 * the root in that order. Pointer input is turned into events for the control under the pointer or
 * the one being pushed, and backend timers come back to their control as kTimer events. The hot
 * and pushed pointers and the timer table hold bare control pointers, so a control must go through
 * ReleaseControl before it is gone.
 */
#include "ui_toolkit/paint_manager.h"

#include "kd_common/text.h"
#include "ui_toolkit/container.h"
#include "ui_toolkit/control.h"
#include "ui_toolkit/window.h"
#include "ui_toolkit/window_host.h"

namespace ui {
namespace {

constexpr int kDefaultDpi = 96;
// 3840, which caps the scale at 4000 percent.
constexpr int kMaxDpi = kDefaultDpi * 4 * 10;

}  // namespace

CPaintManagerUI::CPaintManagerUI(CWindowWnd* window, ImageCache::Decoder decoder)
    : window_(window), images_(std::move(decoder)) {}

CPaintManagerUI::~CPaintManagerUI() {
  // The controls release themselves (and their timers) while the manager is still whole.
  root_.reset();
  // Backend ticks capture this manager, so none still registered may outlive it.
  KillAllTimers();
}

void CPaintManagerUI::SetRoot(std::unique_ptr<CControlUI> root) {
  // The old tree goes first, while the manager is still usable, so its controls can release
  // themselves before the new ones attach. A null root leaves the manager without a tree.
  root_.reset();
  root_ = std::move(root);
  if (root_) root_->SetManager(this, nullptr);
  NeedLayout();
}

CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
  return root_ ? root_->FindControl(name) : nullptr;
}

CControlUI* CPaintManagerUI::FindControlAt(int x, int y) const {
  return root_ && root_->IsVisible() ? root_->FindControlAt(x, y) : nullptr;
}

void CPaintManagerUI::SetSkin(std::shared_ptr<SkinArchive> skin) {
  skin_ = std::move(skin);
  // Images are looked up by file name, and the new skin may hold another picture under the same
  // name.
  images_.Clear();
}

const Image* CPaintManagerUI::GetImage(const std::wstring& file) {
  return images_.Get(skin_.get(), kd_common::wide_to_utf8(file));
}

void CPaintManagerUI::AddFont(int id, const FontSpec& font) { fonts_[id] = font; }

void CPaintManagerUI::SetDefaultFont(const std::wstring& face, int size, bool bold,
                                     bool underline, bool italic) {
  default_font_ = FontSpec{kd_common::wide_to_utf8(face), size, bold, underline, italic};
}

FontSpec CPaintManagerUI::GetFont(int id) const {
  auto found = fonts_.find(id);
  FontSpec font = found == fonts_.end() ? default_font_ : found->second;
  // Only the copy is scaled; the stored fonts stay unscaled, so a DPI change needs no update of
  // them. Size 12 at 150 percent gives 18.
  font.size = ScaleValue(font.size);
  return font;
}

void CPaintManagerUI::SetInitSize(int cx, int cy) { init_size_ = Size{cx, cy}; }

void CPaintManagerUI::SetCaptionRect(const Rect& caption) { caption_ = caption; }

bool CPaintManagerUI::SetTimer(CControlUI* control, uint32_t timer_id, uint32_t period_ms) {
  if (control == nullptr) return false;
  // Setting an id again replaces its timer. Without this the old backend id would be overwritten
  // in the table and that timer could no longer be stopped.
  KillTimer(control, timer_id);
  const uint32_t backend_id = Backend::Get().StartTimer(
      period_ms, [this, control, timer_id] { FireTimer(control, timer_id); });
  if (backend_id == 0) return false;
  timers_[{control, timer_id}] = backend_id;
  return true;
}

void CPaintManagerUI::KillTimer(CControlUI* control, uint32_t timer_id) {
  auto found = timers_.find({control, timer_id});
  if (found == timers_.end()) return;
  Backend::Get().StopTimer(found->second);
  timers_.erase(found);
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
  // Keys sort by control, then by id, and 0 is the smallest id, so this lands on the control's
  // first timer and the rest follow it directly.
  auto it = timers_.lower_bound({control, 0});
  while (it != timers_.end() && it->first.first == control) {
    Backend::Get().StopTimer(it->second);
    it = timers_.erase(it);
  }
}

void CPaintManagerUI::KillAllTimers() {
  for (const auto& timer : timers_) Backend::Get().StopTimer(timer.second);
  timers_.clear();
}

void CPaintManagerUI::FireTimer(CControlUI* control, uint32_t timer_id) {
  // The pointer serves only as a key until the entry is found, so a control whose timers were
  // killed is not touched. Nothing of the manager is used after DoEvent, as the handler may kill
  // the timer.
  if (timers_.count({control, timer_id}) == 0) return;
  TEventUI event;
  event.type = EventType::kTimer;
  event.wparam = timer_id;
  control->DoEvent(event);
}

int CPaintManagerUI::GetPrimaryMonitorDPI() {
  const int dpi = Backend::Get().PrimaryScreen().dpi;
  return dpi > 0 && dpi <= kMaxDpi ? dpi : kDefaultDpi;
}

void CPaintManagerUI::SetDPI(int dpi) {
  if (dpi < 1 || dpi > kMaxDpi) return;
  dpi_ = dpi;
  // Whole percent, rounded down: 120 gives 125, and 100 gives 104. Even a dpi of 1 gives 1, so the
  // scale does not reach 0.
  scale_ = dpi * 100 / kDefaultDpi;
  // Needs the new scale_, since ScaleValue reads it. Without a native window or a layout size
  // there is nothing to resize.
  if (window_ != nullptr && window_->IsWindow() && init_size_.cx > 0 && init_size_.cy > 0)
    window_->ResizeClient(ScaleValue(init_size_.cx), ScaleValue(init_size_.cy));
  NeedLayout();
  // Lays out at once in the last known client size, so positions are right before the next paint;
  // the repaint NeedLayout asked for still follows.
  if (client_size_.cx > 0 && client_size_.cy > 0) Layout(client_size_.cx, client_size_.cy);
}

int CPaintManagerUI::ScaleValue(int value) const { return ScaleValue(value, scale_); }

int CPaintManagerUI::ScaleValue(int value, int scale) {
  if (value == 0) return 0;
  const long long product = static_cast<long long>(value) * scale;
  // Division cuts toward zero, so the half takes the sign of the product: 3 at 150 percent is 450
  // and gives 5, -3 gives -5.
  const long long rounded = product >= 0 ? (product + 50) / 100 : (product - 50) / 100;
  // 1 at 25 percent would round to 0; it stays 1, so a thin line does not vanish.
  if (rounded == 0) return value > 0 ? 1 : -1;
  return static_cast<int>(rounded);
}

void CPaintManagerUI::Layout(int width, int height) {
  client_size_ = Size{width, height};
  // Cleared before SetPos, so a control that calls NeedLayout while being placed leaves the flag
  // set for another round.
  need_layout_ = false;
  if (root_) root_->SetPos(Rect{0, 0, width, height});
}

void CPaintManagerUI::NeedLayout() {
  need_layout_ = true;
  Invalidate();
}

void CPaintManagerUI::Invalidate() {
  if (window_ != nullptr && window_->host() != nullptr) window_->host()->Invalidate();
}

void CPaintManagerUI::Invalidate(const Rect& rect) {
  if (rect.empty()) return;
  if (window_ != nullptr && window_->host() != nullptr) window_->host()->InvalidateRect(rect);
}

void CPaintManagerUI::Measure(Canvas& canvas) {
  if (root_) root_->Measure(canvas);
}

void CPaintManagerUI::Paint(Canvas& canvas) const {
  if (root_ && root_->IsVisible()) root_->Paint(canvas);
}

void CPaintManagerUI::SetHot(CControlUI* control, int x, int y) {
  if (control == hot_) return;
  CControlUI* old = hot_;
  // Set before either event goes out, so both handlers already see the new hot control. Leave
  // comes before enter, and an unchanged control gets neither.
  hot_ = control;
  TEventUI event;
  event.x = x;
  event.y = y;
  if (old != nullptr) {
    event.type = EventType::kMouseLeave;
    old->DoEvent(event);
  }
  if (control != nullptr) {
    event.type = EventType::kMouseEnter;
    control->DoEvent(event);
  }
}

void CPaintManagerUI::OnMouse(int x, int y, int action) {
  TEventUI event;
  event.x = x;
  event.y = y;
  switch (static_cast<MouseAction>(action)) {
    case MouseAction::kMove: {
      SetHot(FindControlAt(x, y), x, y);
      // A pushed control (a dragged thumb) follows the pointer wherever it goes.
      CControlUI* target = pushed_ != nullptr ? pushed_ : hot_;
      event.type = EventType::kMouseMove;
      if (target != nullptr) target->DoEvent(event);
      break;
    }
    case MouseAction::kDown:
      // A press may come without a move before it; updating the hot control first gives the target
      // its enter event ahead of the button down.
      SetHot(FindControlAt(x, y), x, y);
      pushed_ = hot_;
      event.type = EventType::kButtonDown;
      if (pushed_ != nullptr) pushed_->DoEvent(event);
      break;
    case MouseAction::kUp: {
      CControlUI* pushed = pushed_;
      // Cleared before the event, so the handler finds no pushed control and may destroy the
      // sender. The release goes to the pushed control wherever the pointer is; the event's x and
      // y tell it whether it was left.
      pushed_ = nullptr;
      event.type = EventType::kButtonUp;
      if (pushed != nullptr) pushed->DoEvent(event);
      break;
    }
    case MouseAction::kLeave:
      // pushed_ stays, so a drag goes on while the pointer is outside the window.
      SetHot(nullptr, x, y);
      break;
    case MouseAction::kWheelUp:
    case MouseAction::kWheelDown: {
      CControlUI* target = FindControlAt(x, y);
      // Climbs from the control under the pointer to the nearest ancestor that scrolls, so the
      // wheel works over a list's items too. When none does, the event is dropped.
      while (target != nullptr && !target->WantsWheel())
        target = target->GetParent();
      event.type = EventType::kScrollWheel;
      event.wparam = static_cast<MouseAction>(action) == MouseAction::kWheelDown ? 1 : 0;
      if (target != nullptr) target->DoEvent(event);
      break;
    }
  }
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  // A notifier added twice is called twice; RemoveNotifier takes out one entry per call.
  if (notifier != nullptr) notifiers_.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  for (auto it = notifiers_.begin(); it != notifiers_.end(); ++it) {
    if (*it == notifier) {
      notifiers_.erase(it);
      return;
    }
  }
}

void CPaintManagerUI::SendNotify(CControlUI* sender, const std::wstring& type) {
  TNotifyUI msg;
  msg.type = type;
  msg.sender = sender;
  // A notifier may add or remove notifiers while it runs.
  const std::vector<INotifyUI*> notifiers = notifiers_;
  // Runs over the copy, so a notifier added meanwhile first hears the next notification. They
  // share one msg, so a change made by one is seen by those after it.
  for (INotifyUI* notifier : notifiers) notifier->Notify(msg);
}

void CPaintManagerUI::ReleaseControl(CControlUI* control) {
  // Uses the pointer only for comparison, since the control is already being destroyed; for the
  // same reason no leave event is sent.
  KillTimer(control);
  if (hot_ == control) hot_ = nullptr;
  if (pushed_ == control) pushed_ = nullptr;
}

}  // namespace ui
