/*
 * Turns a scroll position into a thumb on a track, and thumb drags back into positions. ThumbRect
 * works out the geometry afresh from range_, page_ and scroll_pos_, so no stored rectangle can go
 * stale. User input goes through MoveTo, which tells the owner, while the owner sets positions
 * through SetScrollPos, which does not.
 */
#include "ui_toolkit/scroll_bar.h"

#include <algorithm>

#include "ui_toolkit/attribute_values.h"

namespace ui {
namespace {

// A thumb shorter than this could not be grabbed.
constexpr int kMinThumbLength = 10;

}  // namespace

std::wstring CScrollBarUI::GetClass() const { return L"ScrollBarUI"; }

void* CScrollBarUI::GetInterface(const std::wstring& name) {
  return name == L"ScrollBar" ? this : CControlUI::GetInterface(name);
}

void CScrollBarUI::SetScrollRange(int range, int page) {
  range = std::max(0, range);
  page = std::max(0, page);
  if (range == range_ && page == page_) return;
  range_ = range;
  page_ = page;
  // The owner is not told of this cut, so it has to clamp its own position too.
  scroll_pos_ = std::min(scroll_pos_, range_);
  Invalidate();
}

void CScrollBarUI::SetScrollPos(int pos) {
  pos = std::min(std::max(pos, 0), range_);
  if (pos == scroll_pos_) return;
  scroll_pos_ = pos;
  Invalidate();
}

void CScrollBarUI::MoveTo(int pos) {
  const int old = scroll_pos_;
  SetScrollPos(pos);
  // Compared after clamping, so dragging on past an end does not call the owner again.
  if (scroll_pos_ != old && on_scroll_) on_scroll_(scroll_pos_);
}

Rect CScrollBarUI::Track() const {
  Rect track = pos_;
  // The arrow squares are as tall as the bar is wide.
  if (show_button1_) track.top += pos_.width();
  if (show_button2_) track.bottom -= pos_.width();
  return track;
}

Rect CScrollBarUI::ThumbRect() const {
  const Rect track = Track();
  if (range_ <= 0 || track.empty()) return Rect{};
  const long long content = static_cast<long long>(range_) + page_;
  // The thumb is to the track as the page is to the content: track 200, range 300 and page 100
  // give 200 * 100 / 400 = 50.
  int length = static_cast<int>(track.height() * static_cast<long long>(page_) / content);
  // The track's height has the last word, so on a track shorter than kMinThumbLength the thumb
  // fills it.
  length = std::min(track.height(), std::max(length, kMinThumbLength));
  // Positions spread over the track less the thumb, so at range_ the thumb ends exactly at the
  // track's bottom. In the example above, position 150 puts it 75 pixels down.
  const int top = track.top + static_cast<int>(static_cast<long long>(track.height() - length) *
                                               scroll_pos_ / range_);
  return Rect{track.left, top, track.right, top + length};
}

void CScrollBarUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  bool flag = false;
  if (name == L"showbutton1") {
    if (ParseBool(value, &flag)) show_button1_ = flag;
  } else if (name == L"showbutton2") {
    if (ParseBool(value, &flag)) show_button2_ = flag;
  } else if (name == L"thumbnormalimage") {
    thumb_normal_ = value;
  } else if (name == L"thumbhotimage") {
    thumb_hot_ = value;
  } else if (name == L"thumbpushedimage") {
    thumb_pushed_ = value;
  } else {
    CControlUI::SetAttribute(name, value);
    return;
  }
  Invalidate();
}

void CScrollBarUI::DoEvent(TEventUI& event) {
  switch (event.type) {
    case EventType::kMouseEnter:
      hot_ = true;
      break;
    case EventType::kMouseLeave:
      hot_ = false;
      break;
    case EventType::kButtonDown: {
      const Rect thumb = ThumbRect();
      if (thumb.empty()) break;
      if (thumb.contains(event.x, event.y)) {
        dragging_ = true;
        // Moves are measured from the press, not from the previous move, so rounding errors do not
        // add up.
        drag_start_y_ = event.y;
        drag_start_pos_ = scroll_pos_;
      } else if (Track().contains(event.x, event.y)) {
        MoveTo(scroll_pos_ + (event.y < thumb.top ? -page_ : page_));
      }
      break;
    }
    case EventType::kMouseMove: {
      // Returns without the Invalidate below; a move that changes the position repaints through
      // SetScrollPos.
      if (!dragging_) return;
      const Rect thumb = ThumbRect();
      const int travel = Track().height() - thumb.height();
      // A thumb as long as the track has nowhere to go, and travel is the divisor below.
      if (travel <= 0) return;
      // With travel 150 and range 300, a drag of 15 pixels moves the position by 30.
      const long long moved = static_cast<long long>(event.y - drag_start_y_) * range_ / travel;
      MoveTo(drag_start_pos_ + static_cast<int>(moved));
      return;
    }
    case EventType::kButtonUp:
      dragging_ = false;
      break;
    default:
      CControlUI::DoEvent(event);
      return;
  }
  Invalidate();
}

void CScrollBarUI::Paint(Canvas& canvas) const {
  CControlUI::Paint(canvas);
  const Rect thumb = ThumbRect();
  if (thumb.empty()) return;
  DrawStateImage(canvas, thumb_normal_, thumb_hot_, thumb_pushed_, hot_, dragging_, thumb);
}

}  // namespace ui
