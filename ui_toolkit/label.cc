/*
 * Draws a control's text over whatever the base control paints, and turns layout attributes into
 * font, colour and alignment. Attributes go from the most derived class down to CControlUI, each
 * class taking the names it knows, and the setters store the value and ask for a repaint.
 */
#include "ui_toolkit/label.h"

#include "kd_common/text.h"
#include "ui_toolkit/attribute_values.h"
#include "ui_toolkit/paint_manager.h"

namespace ui {

std::wstring CLabelUI::GetClass() const { return L"LabelUI"; }

// The pointer loses its type here: a caller must cast it back to the class that belongs to the
// name it asked for.
void* CLabelUI::GetInterface(const std::wstring& name) {
  return name == L"Label" ? this : CControlUI::GetInterface(name);
}

void CLabelUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  int number = 0;
  uint32_t color = 0;
  if (name == L"font") {
    if (ParseLayoutInt(value, &number)) SetFont(number);
  } else if (name == L"textcolor") {
    if (ParseColor(value, &color)) SetTextColor(color);
  } else if (name == L"align") {
    SetTextStyle(ParseAlign(value));
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CLabelUI::PaintText(Canvas& canvas, const Rect& rect) const {
  // The label holds only a font id; without a manager there is nothing to resolve it.
  if (text_.empty() || rect.empty() || manager_ == nullptr) return;
  canvas.DrawTextIn(kd_common::wide_to_utf8(text_), rect, manager_->GetFont(font_), text_color_,
                  align_);
}

void CLabelUI::Paint(Canvas& canvas) const {
  CControlUI::Paint(canvas);
  PaintText(canvas, pos_);
}

CTextUI::CTextUI() { align_ = kAlignLeft | kWordBreak; }

std::wstring CTextUI::GetClass() const { return L"TextUI"; }

void* CTextUI::GetInterface(const std::wstring& name) {
  return name == L"Text" ? this : CLabelUI::GetInterface(name);
}

void CTextUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"align") {
    // SetTextStyle replaces all the bits, so wrapping is added again; passing "align" on to
    // CLabelUI would lose it.
    SetTextStyle(ParseAlign(value) | kWordBreak);
    return;
  }
  CLabelUI::SetAttribute(name, value);
}

}  // namespace ui
