/*
 * Supplies the style values and the interface name that turn the shared progress bar into the
 * launch page's.
 */
#include "tarn_launcher/wnd/launch_progress_ui.h"

const ProgressBarUI::Style LaunchProgressUI::kStyle = {
    TIMER_LAUNCH_PROGRESS, L"launch_percent_text", 10.0f, L"", L"%正在下载中...",
    L"100%正在下载中..."};

void* LaunchProgressUI::GetInterface(const std::wstring& name) {
  if (name == L"LaunchProgress") return this;
  return ProgressBarUI::GetInterface(name);
}
