/*
 * Keeps two flags, hot and pushed, that input events change and painting reads to pick an image.
 * Each handled event asks for a repaint, and other events and attributes pass to the label. A
 * release inside the button after a press notifies the window.
 */
#include "ui_toolkit/button.h"

#include "ui_toolkit/paint_manager.h"

namespace ui {

CButtonUI::CButtonUI() { align_ = kAlignCenter | kAlignVCenter; }

std::wstring CButtonUI::GetClass() const { return L"ButtonUI"; }

void* CButtonUI::GetInterface(const std::wstring& name) {
  return name == L"Button" ? this : CLabelUI::GetInterface(name);
}

void CButtonUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"normalimage") {
    normal_image_ = value;
  } else if (name == L"hotimage") {
    hot_image_ = value;
  } else if (name == L"pushedimage") {
    pushed_image_ = value;
  } else {
    CLabelUI::SetAttribute(name, value);
    return;
  }
  Invalidate();
}

void CButtonUI::DoEvent(TEventUI& event) {
  if (!IsEnabled()) {
    // A button disabled while hot or pushed must not stay drawn that way.
    hot_ = pushed_ = false;
    return;
  }
  switch (event.type) {
    case EventType::kMouseEnter:
      hot_ = true;
      break;
    case EventType::kMouseLeave:
      hot_ = false;
      break;
    case EventType::kButtonDown:
      pushed_ = true;
      break;
    case EventType::kButtonUp: {
      // Leaving the button clears hot_ but not pushed_, so a press that wanders off and returns
      // still clicks.
      const bool click = pushed_ && pos_.contains(event.x, event.y);
      pushed_ = false;
      Invalidate();
      // Last: the window may close or rebuild in answer to the click.
      if (click && manager_ != nullptr) manager_->SendNotify(this, L"click");
      return;
    }
    default:
      CLabelUI::DoEvent(event);
      return;
  }
  Invalidate();
}

void CButtonUI::Paint(Canvas& canvas) const {
  CControlUI::Paint(canvas);
  // Disabling leaves the flags set until the next event reaches DoEvent, so they are masked here.
  DrawStateImage(canvas, normal_image_, hot_image_, pushed_image_, IsEnabled() && hot_,
                 IsEnabled() && pushed_);
  PaintText(canvas, pos_);
}

}  // namespace ui
