// CLabelUI: text in one font and colour, aligned inside the control, over its background.
// CTextUI: the same text wrapped at the control's width. UI thread only.
#pragma once

#include "ui_toolkit/control.h"

namespace ui {

class CLabelUI : public CControlUI {
 public:
  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;

  void SetFont(int id) { font_ = id; Invalidate(); }
  int GetFont() const { return font_; }
  void SetTextColor(uint32_t argb) { text_color_ = argb; Invalidate(); }
  uint32_t GetTextColor() const { return text_color_; }
  // TextAlign bits.
  void SetTextStyle(unsigned align) { align_ = align; Invalidate(); }
  unsigned GetTextStyle() const { return align_; }

  // font, textcolor, align; the rest goes to CControlUI.
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void Paint(Canvas& canvas) const override;

 protected:
  void PaintText(Canvas& canvas, const Rect& rect) const;

  int font_ = -1;
  uint32_t text_color_ = 0xFF000000;
  unsigned align_ = kAlignLeft | kAlignVCenter;
};

class CTextUI : public CLabelUI {
 public:
  CTextUI();
  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;
  // Alignment words keep the wrapping.
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
};

}  // namespace ui
