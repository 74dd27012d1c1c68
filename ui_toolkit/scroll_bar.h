// CScrollBarUI: a vertical scroll bar over a range of positions. Its thumb shows the visible part
// (page) of the content and can be dragged; a press on the track beside the thumb moves by one
// page. Each change of position reaches the owner's scroll callback. UI thread only.
#pragma once

#include <functional>

#include "ui_toolkit/control.h"

namespace ui {

class CScrollBarUI : public CControlUI {
 public:
  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;

  // range: the largest position (content length - page), page: the visible length; both >= 0.
  void SetScrollRange(int range, int page);
  int GetScrollRange() const { return range_; }
  // Clamped to 0..range; does not call the scroll callback.
  void SetScrollPos(int pos);
  int GetScrollPos() const { return scroll_pos_; }
  // Called with the new position when the user moves the thumb. The owner (the control that
  // owns this bar) must outlive it.
  void SetOwnerScroll(std::function<void(int)> on_scroll) { on_scroll_ = std::move(on_scroll); }

  // The thumb in window pixels; empty when there is nothing to scroll.
  Rect ThumbRect() const;
  bool IsDragging() const { return dragging_; }

  // showbutton1, showbutton2 (the arrow squares at both ends: they take their room on the track),
  // thumbnormalimage, thumbhotimage, thumbpushedimage; the rest goes to CControlUI.
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoEvent(TEventUI& event) override;
  void Paint(Canvas& canvas) const override;

 private:
  Rect Track() const;
  void MoveTo(int pos);

  int range_ = 0;
  int page_ = 0;
  int scroll_pos_ = 0;
  bool show_button1_ = true;
  bool show_button2_ = true;
  std::wstring thumb_normal_;
  std::wstring thumb_hot_;
  std::wstring thumb_pushed_;
  bool hot_ = false;
  bool dragging_ = false;
  int drag_start_y_ = 0;
  int drag_start_pos_ = 0;
  std::function<void(int)> on_scroll_;
};

}  // namespace ui
