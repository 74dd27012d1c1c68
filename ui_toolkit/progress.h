// CProgressUI: a bar whose front image covers the fraction (value - min) / (max - min) of the
// control over its background, left to right (hor) or bottom to top. UI thread only.
#pragma once

#include "ui_toolkit/label.h"

namespace ui {

class CProgressUI : public CLabelUI {
 public:
  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;

  // Clamped to min..max.
  void SetValue(int value);
  int GetValue() const { return value_; }
  // A max not above min is raised to min + 1; the value is clamped again.
  void SetMinValue(int min);
  void SetMaxValue(int max);
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  bool IsHorizontal() const { return horizontal_; }
  void SetForeImage(const std::wstring& description);

  // The part of rect the value covers.
  Rect FilledRect(const Rect& rect) const;

  // value, min, max, hor, foreimage; the rest goes to CLabelUI.
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void Paint(Canvas& canvas) const override;

 private:
  int value_ = 0;
  int min_ = 0;
  int max_ = 100;
  bool horizontal_ = true;
  std::wstring fore_image_;
};

}  // namespace ui
