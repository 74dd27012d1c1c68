// The launch page's thin bar ("LaunchProgress"): ten points ahead of the bytes done, never 100
// before the end (99 instead), with the text "47.5%正在下载中..." in "launch_percent_text".
#pragma once

#include "tarn_launcher/wnd/progress_bar_ui.h"

class LaunchProgressUI : public ProgressBarUI {
 public:
  static constexpr uint32_t TIMER_LAUNCH_PROGRESS = 1002;
  static const Style kStyle;

  LaunchProgressUI() : ProgressBarUI(kStyle) {}
  std::wstring GetClass() const override { return L"LaunchProgressUI"; }
  void* GetInterface(const std::wstring& name) override;
};
