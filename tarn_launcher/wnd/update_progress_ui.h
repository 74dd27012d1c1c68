// The update page's bar ("UpdateProgress"): the share of bytes done, with the text
// "正在更新中...37.5%" in the label "percent_text".
#pragma once

#include "tarn_launcher/wnd/progress_bar_ui.h"

class UpdateProgressUI : public ProgressBarUI {
 public:
  static constexpr uint32_t TIMER_UPDATE_PROGRESS = 1001;
  static const Style kStyle;

  UpdateProgressUI() : ProgressBarUI(kStyle) {}
  std::wstring GetClass() const override { return L"UpdateProgressUI"; }
  void* GetInterface(const std::wstring& name) override;
};
