/*
 * Keeps a value between two limits and paints the front image over the matching share of the
 * control. The setters, which SetAttribute also uses for numbers, hold max_ above min_ and value_
 * between them, and Cut relies on that when it divides by their difference. Paint applies the same
 * proportion twice, to the control's rectangle through FilledRect and to the picture's source
 * rectangle.
 */
#include "ui_toolkit/progress.h"

#include <algorithm>

#include "ui_toolkit/attribute_values.h"

namespace ui {
namespace {

// part of whole in the proportion (value - min) / (max - min), rounded down.
int Cut(int whole, int value, int min, int max) {
  // Widened before multiplying, because whole * (value - min) can pass the int range. A whole of
  // 10 at value 33 of 0..100 gives 3.
  return static_cast<int>(static_cast<long long>(whole) * (value - min) / (max - min));
}

}  // namespace

std::wstring CProgressUI::GetClass() const { return L"ProgressUI"; }

void* CProgressUI::GetInterface(const std::wstring& name) {
  return name == L"Progress" ? this : CLabelUI::GetInterface(name);
}

void CProgressUI::SetValue(int value) {
  const int clamped = std::min(std::max(value, min_), max_);
  if (clamped == value_) return;
  value_ = clamped;
  Invalidate();
}

void CProgressUI::SetMinValue(int min) {
  min_ = min;
  // From 0..100 at value 40, a min of 150 makes the range 150..151 and the value 150.
  if (max_ <= min_) max_ = min_ + 1;
  value_ = std::min(std::max(value_, min_), max_);
  Invalidate();
}

void CProgressUI::SetMaxValue(int max) {
  // Judged against the min_ in force now, so set min first for a range below zero: max -10 while
  // min is 0 becomes 1.
  max_ = max <= min_ ? min_ + 1 : max;
  value_ = std::min(std::max(value_, min_), max_);
  Invalidate();
}

void CProgressUI::SetForeImage(const std::wstring& description) {
  fore_image_ = description;
  Invalidate();
}

Rect CProgressUI::FilledRect(const Rect& rect) const {
  Rect filled = rect;
  if (horizontal_) {
    filled.right = rect.left + Cut(rect.width(), value_, min_, max_);
  } else {
    // The bottom edge stays put and the top rises with the value.
    filled.top = rect.bottom - Cut(rect.height(), value_, min_, max_);
  }
  return filled;
}

void CProgressUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  int number = 0;
  bool flag = false;
  if (name == L"value") {
    if (ParseLayoutInt(value, &number)) SetValue(number);
  } else if (name == L"min") {
    if (ParseLayoutInt(value, &number)) SetMinValue(number);
  } else if (name == L"max") {
    if (ParseLayoutInt(value, &number)) SetMaxValue(number);
  } else if (name == L"hor") {
    if (ParseBool(value, &flag)) horizontal_ = flag;
  } else if (name == L"foreimage") {
    SetForeImage(value);
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CProgressUI::Paint(Canvas& canvas) const {
  CControlUI::Paint(canvas);
  const ImageDescription fore = ParseImageDescription(fore_image_);
  const Image* image = LookUpImage(fore);
  const Rect filled = FilledRect(pos_);
  if (image != nullptr && !filled.empty()) {
    // The front image is cut as the bar is, so its picture is not squashed into the part shown.
    Rect source = fore.source.empty() ? Rect{0, 0, image->width(), image->height()} : fore.source;
    if (horizontal_) {
      source.right = source.left + Cut(source.width(), value_, min_, max_);
    } else {
      source.top = source.bottom - Cut(source.height(), value_, min_, max_);
    }
    if (!source.empty()) DrawImage(canvas, fore, filled, source);
  }
  // Last, so that the front image lies under the text.
  PaintText(canvas, pos_);
}

}  // namespace ui
