// CRichEditUI: read-only text of several lines wrapped at the control's width. Text taller than
// the control scrolls by the mouse wheel, and with vscrollbar="true" a vertical scroll bar (a
// child CScrollBarUI at the right edge) shows while there is something to scroll. The text is
// laid out in the measuring pass, once per change of text, width or font (DPI), and only where
// it comes into view (TextColumn); paints draw the visible lines of what was laid out. The
// scroll range counts the parts not yet laid out with an estimate, corrected as they come into
// view. UI thread only.
#pragma once

#include "ui_toolkit/container.h"
#include "ui_toolkit/scroll_bar.h"
#include "ui_toolkit/text_column.h"

namespace ui {

class CRichEditUI : public CContainerUI {
 public:
  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;

  // New text starts at its top.
  void SetText(const std::wstring& text) override;
  void SetFont(int id) { font_ = id; Invalidate(); }
  void SetTextColor(uint32_t argb) { text_color_ = argb; Invalidate(); }
  bool IsReadOnly() const { return read_only_; }

  // Pixels scrolled from the top, 0..GetScrollRange().
  int GetScrollPos() const { return scroll_y_; }
  // Text height (estimated where not yet laid out) minus the control's height (0 when it fits
  // or before measuring).
  int GetScrollRange() const;
  void ScrollTo(int y);
  // The bar made by vscrollbar="true"; null without one. Owned by this control.
  CScrollBarUI* GetVerticalScrollBar() const { return vertical_bar_; }

  // readonly, textcolor, font, align, vscrollbar, hscrollbar, autohscroll (the text always wraps,
  // so there is no horizontal scrolling); the rest goes to CControlUI.
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoEvent(TEventUI& event) override;
  bool WantsWheel() const override { return true; }
  void SetPos(const Rect& pos) override;
  void Measure(Canvas& canvas) override;
  void Paint(Canvas& canvas) const override;

 private:
  Rect TextRect() const;
  int BarWidth() const;
  void PlaceBar();
  // Lays out what the view shows at the control's width, less the bar's when with_bar.
  void LayOutView(Canvas& canvas, const FontSpec& font, bool with_bar);

  int font_ = -1;
  uint32_t text_color_ = 0xFF000000;
  unsigned align_ = kAlignLeft;
  bool read_only_ = true;
  CScrollBarUI* vertical_bar_ = nullptr;  // one of children_
  int line_height_ = 0;  // measured with the column's font
  TextColumn column_;
  bool text_changed_ = false;  // text_ is not yet the column's
  int scroll_y_ = 0;
};

}  // namespace ui
