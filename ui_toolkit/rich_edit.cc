/*
 * Shows wrapped text through a scrolled view and keeps an optional child scroll bar in step with
 * it. SetText only records a change; Measure hands the text to column_, lays out the visible slice
 * and decides whether the bar shows. Paint draws from column_ alone, so new text appears only
 * after a Measure. The wheel and the bar both move scroll_y_ through ScrollTo.
 */
#include "ui_toolkit/rich_edit.h"

#include <algorithm>

#include "kd_common/text.h"
#include "ui_toolkit/attribute_values.h"
#include "ui_toolkit/paint_manager.h"

namespace ui {
namespace {

constexpr int kDefaultBarWidth = 8;
constexpr int kLinesPerWheelStep = 3;
// Without a measured line (before the first paint) a wheel step is this many layout pixels.
constexpr int kFallbackLineHeight = 16;
constexpr int kWideForOneLine = 1 << 20;

}  // namespace

std::wstring CRichEditUI::GetClass() const { return L"RichEditUI"; }

void* CRichEditUI::GetInterface(const std::wstring& name) {
  return name == L"RichEdit" ? this : CContainerUI::GetInterface(name);
}

void CRichEditUI::SetText(const std::wstring& text) {
  // The same text again (a retry shows the notes anew) keeps its measure.
  if (text == text_) return;
  scroll_y_ = 0;
  text_changed_ = true;
  if (vertical_bar_ != nullptr) vertical_bar_->SetScrollPos(0);
  CControlUI::SetText(text);
}

int CRichEditUI::GetScrollRange() const { return std::max(0, column_.Height() - pos_.height()); }

void CRichEditUI::ScrollTo(int y) {
  const int clamped = std::min(std::max(y, 0), GetScrollRange());
  if (clamped == scroll_y_) return;
  scroll_y_ = clamped;
  // A drag arrives here from the bar itself. SetScrollPos does not call back, so the two cannot
  // call each other in a loop.
  if (vertical_bar_ != nullptr) vertical_bar_->SetScrollPos(scroll_y_);
  Invalidate();
}

void CRichEditUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  int number = 0;
  bool flag = false;
  uint32_t color = 0;
  if (name == L"readonly") {
    if (ParseBool(value, &flag)) read_only_ = flag;
  } else if (name == L"textcolor") {
    if (ParseColor(value, &color)) SetTextColor(color);
  } else if (name == L"font") {
    if (ParseLayoutInt(value, &number)) SetFont(number);
  } else if (name == L"align") {
    // Only the two lowest bits of the parsed value are kept.
    align_ = ParseAlign(value) & 3u;
  } else if (name == L"vscrollbar") {
    // A second "true" adds no second bar, and "false" does not remove one.
    if (ParseBool(value, &flag) && flag && vertical_bar_ == nullptr) {
      auto bar = std::make_unique<CScrollBarUI>();
      // Hidden until Measure finds text taller than the control.
      bar->SetVisible(false);
      bar->SetOwnerScroll([this](int pos) { ScrollTo(pos); });
      // The plain pointer is taken before the move, which leaves bar empty.
      vertical_bar_ = bar.get();
      Add(std::move(bar));
    }
  } else if (name == L"hscrollbar" || name == L"autohscroll") {
    // Wrapped text never needs horizontal scrolling.
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CRichEditUI::DoEvent(TEventUI& event) {
  if (event.type != EventType::kScrollWheel) {
    CContainerUI::DoEvent(event);
    return;
  }
  const int line = line_height_ > 0 ? line_height_ : Scale(kFallbackLineHeight);
  const int step = line * kLinesPerWheelStep;
  // A wparam of 1 scrolls towards the end, any other value towards the start. With a measured line
  // of 20 pixels one step is 60.
  ScrollTo(scroll_y_ + (event.wparam == 1 ? step : -step));
}

int CRichEditUI::BarWidth() const {
  if (vertical_bar_ == nullptr) return 0;
  const int width = vertical_bar_->GetFixedWidth();
  return width > 0 ? width : Scale(kDefaultBarWidth);
}

Rect CRichEditUI::TextRect() const {
  Rect rect = pos_;
  if (vertical_bar_ != nullptr && vertical_bar_->IsVisible()) rect.right -= BarWidth();
  return rect;
}

void CRichEditUI::PlaceBar() {
  if (vertical_bar_ == nullptr) return;
  vertical_bar_->SetPos(Rect{pos_.right - BarWidth(), pos_.top, pos_.right, pos_.bottom});
  // The range goes first: SetScrollPos clamps to the bar's range, so a position set before it
  // would be cut to the old one.
  vertical_bar_->SetScrollRange(GetScrollRange(), pos_.height());
  vertical_bar_->SetScrollPos(scroll_y_);
}

void CRichEditUI::SetPos(const Rect& pos) {
  CControlUI::SetPos(pos);
  PlaceBar();
}

void CRichEditUI::LayOutView(Canvas& canvas, const FontSpec& font, bool with_bar) {
  // A control narrower than its bar gets width 0, not a negative one.
  const int width = std::max(0, pos_.width() - (with_bar ? BarWidth() : 0));
  if (column_.SetFormat(width, font, align_))
    line_height_ = canvas.MeasureTextHeight("X", kWideForOneLine, font);
  // scroll_y_ is also passed by address, so the column can adjust it while laying out; Measure
  // clamps it afterwards.
  column_.LayOutVisible(canvas, scroll_y_, scroll_y_ + pos_.height(), &scroll_y_);
}

void CRichEditUI::Measure(Canvas& canvas) {
  if (manager_ == nullptr) return;
  const FontSpec font = manager_->GetFont(font_);
  if (text_changed_) {
    text_changed_ = false;
    column_.SetText(kd_common::wide_to_utf8(text_));
  }
  const bool had_bar = vertical_bar_ != nullptr && vertical_bar_->IsVisible();
  // Starting from the bar's last state means one layout is enough while that state holds.
  LayOutView(canvas, font, had_bar);
  // The bar takes its width from the text, which wraps into more lines then; text that fits
  // with the bar fits without it too, so this settles at once.
  const bool needs_bar = vertical_bar_ != nullptr && column_.Height() > pos_.height();
  if (vertical_bar_ != nullptr && needs_bar != had_bar) {
    vertical_bar_->SetVisible(needs_bar);
    LayOutView(canvas, font, needs_bar);
  }
  // The layout may have changed the column's height, so the position is clamped to the new range
  // before PlaceBar passes both to the bar.
  scroll_y_ = std::min(scroll_y_, GetScrollRange());
  PlaceBar();
}

void CRichEditUI::Paint(Canvas& canvas) const {
  CControlUI::Paint(canvas);
  const Rect text_rect = TextRect();
  if (!column_.empty() && !text_rect.empty()) {
    canvas.PushClip(text_rect);
    // Scrolled by 40, the column starts 40 pixels above the view, and the clip cuts off what
    // sticks out.
    column_.Draw(canvas, text_rect.left, text_rect.top - scroll_y_, text_color_);
    canvas.PopClip();
  }
  // After PopClip, because a visible bar lies outside text_rect.
  PaintChildren(canvas);
}

}  // namespace ui
