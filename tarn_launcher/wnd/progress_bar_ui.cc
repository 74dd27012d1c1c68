/*
 * Turns byte counts from the update worker into a moving bar and a label text. SetProgress only
 * stores two atomics; the timer set by Start drives Tick on the UI thread, which reads them and
 * updates the bar. Stop and Finish both end the timer and clear the counts, leaving the bar empty
 * or full.
 */
#include "tarn_launcher/wnd/progress_bar_ui.h"

#include <cstdio>

#include "ui_toolkit/paint_manager.h"
#include "ui_toolkit/window.h"

ProgressBarUI::~ProgressBarUI() {
  if (manager_) manager_->KillTimer(this);
}

void ProgressBarUI::BindLabel() {
  // Needs the manager, so it has to be called once the control belongs to a window.
  label_ = manager_ ? manager_->FindControl(style_.label_name) : nullptr;
}

void ProgressBarUI::SetProgress(int64_t total, int64_t done) {
  total_.store(total);
  done_.store(done);
}

void ProgressBarUI::Start() {
  total_.store(0);
  done_.store(0);
  SetValue(0);
  if (manager_) manager_->SetTimer(this, style_.timer_id, kTickMs);
}

void ProgressBarUI::Stop() {
  if (manager_) manager_->KillTimer(this);
  total_.store(0);
  done_.store(0);
  SetValue(0);
}

void ProgressBarUI::Finish() {
  total_.store(0);
  done_.store(0);
  if (manager_) manager_->KillTimer(this);
  SetValue(100);
  SetLabelText(style_.full_text);
}

void ProgressBarUI::DoEvent(ui::TEventUI& event) {
  if (event.type == ui::EventType::kTimer && event.wparam == style_.timer_id) Tick();
  ui::CProgressUI::DoEvent(event);
}

float ProgressBarUI::Percent(int64_t total, int64_t done) const {
  // With a bonus of 10, 375 of 1000 gives 47.5, and 950 of 1000 gives 105, which becomes 99.
  float percent = static_cast<float>(done) / static_cast<float>(total) * 100.0f + style_.bonus;
  if (percent > 100.0f) percent = 99.0f;
  return percent;
}

std::wstring ProgressBarUI::RunningText(float percent) const {
  wchar_t number[64];
  std::swprintf(number, sizeof(number) / sizeof(number[0]), L"%.1f", static_cast<double>(percent));
  return std::wstring(style_.text_before) + number + style_.text_after;
}

void ProgressBarUI::Tick() {
  const int64_t total = total_.load();
  const int64_t done = done_.load();
  // No report since Start: the bar stays put and Percent is kept from dividing by zero.
  if (total <= 0) return;
  if (done >= total) {
    done_.store(total);
    SetValue(100);
    SetLabelText(style_.full_text);
    return;
  }
  const float percent = Percent(total, done);
  SetValue(static_cast<int>(percent));
  SetLabelText(RunningText(percent));
}

// A changed percentage is one of the moments a snapshot of the window records.
void ProgressBarUI::SetLabelText(const std::wstring& text) {
  // Ticks that leave the text unchanged request no snapshot.
  if (!label_ || label_->GetText() == text) return;
  label_->SetText(text);
  if (manager_ && manager_->GetWindow()) manager_->GetWindow()->RequestSnapshot();
}
