/*
 * Supplies the update page's bar with its fixed timer id and texts, and answers interface lookups.
 */
#include "tarn_launcher/wnd/update_progress_ui.h"

const ProgressBarUI::Style UpdateProgressUI::kStyle = {
    TIMER_UPDATE_PROGRESS, L"percent_text", 0.0f, L"正在更新中...", L"%", L"正在更新中...100%"};

void* UpdateProgressUI::GetInterface(const std::wstring& name) {
  if (name == L"UpdateProgress") return this;
  return ProgressBarUI::GetInterface(name);
}
