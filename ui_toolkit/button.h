// CButtonUI: a label with a normal, hot (pointer over it) and pushed (pressed) image. Releasing
// the button over itself notifies its window with a "click". A disabled button shows its normal
// image and takes no input. UI thread only.
#pragma once

#include "ui_toolkit/label.h"

namespace ui {

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();
  std::wstring GetClass() const override;
  void* GetInterface(const std::wstring& name) override;

  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }

  // normalimage, hotimage, pushedimage; the rest goes to CLabelUI.
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoEvent(TEventUI& event) override;
  void Paint(Canvas& canvas) const override;

 private:
  std::wstring normal_image_;
  std::wstring hot_image_;
  std::wstring pushed_image_;
  bool hot_ = false;
  bool pushed_ = false;
};

}  // namespace ui
