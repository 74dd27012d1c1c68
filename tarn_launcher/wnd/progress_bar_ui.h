// What the update page's and the launch page's progress bars share: byte counts stored by the
// update worker, and a 50 ms timer on the UI thread that turns them into the bar's value and a
// percentage text in a label beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ui_toolkit/label.h"
#include "ui_toolkit/progress.h"

class ProgressBarUI : public ui::CProgressUI {
 public:
  // How one kind of bar shows its numbers.
  struct Style {
    uint32_t timer_id;
    const wchar_t* label_name;
    float bonus;                  // added to the percentage; above 100 it becomes 99
    const wchar_t* text_before;   // running text: text_before + "%.1f" + text_after
    const wchar_t* text_after;
    const wchar_t* full_text;
  };
  static constexpr uint32_t kTickMs = 50;

  explicit ProgressBarUI(const Style& style) : style_(style) {}
  ~ProgressBarUI() override;

  // Finds the label by its name in the control's window. Without one, only the bar moves.
  void BindLabel();
  // Stores the numbers; nothing is drawn. Any thread.
  void SetProgress(int64_t total, int64_t done);
  // Numbers and value to 0, and the tick starts. The label keeps its text.
  void Start();
  // The tick stops, numbers and value to 0. The label keeps its text.
  void Stop();
  // The tick stops, numbers to 0, value 100 and the full text.
  void Finish();

  void DoEvent(ui::TEventUI& event) override;

  // The percentage shown for done of total (total above 0), in single precision as the bar
  // computes it.
  float Percent(int64_t total, int64_t done) const;
  // The running text for a percentage.
  std::wstring RunningText(float percent) const;
  ui::CControlUI* label() const { return label_; }

 private:
  void Tick();
  void SetLabelText(const std::wstring& text);

  const Style style_;
  // Written by the update worker, read by the tick; no lock.
  std::atomic<int64_t> total_{0};
  std::atomic<int64_t> done_{0};
  ui::CControlUI* label_ = nullptr;  // borrowed from the window's tree, UI thread only
};
