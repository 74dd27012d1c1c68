// The launch page's animation ("FrameImage"): a horizontal strip of frames in one image, shown
// one frame per timer tick by rewriting the "source" of the background-image description.
#pragma once

#include <cstdint>
#include <string>

#include "ui_toolkit/label.h"

class FrameImageUI : public ui::CLabelUI {
 public:
  static constexpr uint32_t TIMER_FRAME = 1003;

  FrameImageUI() = default;
  ~FrameImageUI() override;

  std::wstring GetClass() const override { return L"FrameImageUI"; }
  void* GetInterface(const std::wstring& name) override;
  void SetVisible(bool visible) override { ui::CLabelUI::SetVisible(visible); }
  void DoEvent(ui::TEventUI& event) override;
  // "interval" (ms, decimal), "frame" (last frame index, kept only above 0), "autoplay"
  // (exactly "true" plays), "default_width" and "default_height" (one frame's size in the
  // file); anything else goes to the label.
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

  // From frame 0; the timer runs only when start is true and there is more than one frame.
  void Play(bool start);
  void Stop();
  bool IsPlaying() const { return playing_; }
  // Places the control in the middle of its window (unscaled position).
  void CenterInWindow();
  // The unscaled position that puts a control of fixed (scaled) size in the middle of a window
  // of outer size, at the window's scale percentage.
  static ui::Size CenterPosition(int window_width, int window_height, int fixed_width,
                                 int fixed_height, int scale);
  void SetManager(ui::CPaintManagerUI* manager, ui::CContainerUI* parent) override;

  // The description with the value of its last "source" replaced; an empty description when it
  // has no such value.
  static std::wstring ReplaceSource(const std::wstring& description, const std::wstring& value);
  // The timer's period for an interval: truncated to whole milliseconds, kept within 16 ms (one
  // frame of a 60 Hz screen) and one minute, so that no layout value makes the window repaint
  // without pause or freezes the animation.
  static uint32_t TimerPeriod(float interval);
  static constexpr uint32_t kMinPeriodMs = 16;

  int index() const { return index_; }
  float interval() const { return interval_; }
  int last_frame() const { return last_frame_; }

 private:
  void Tick();

  // UI thread only.
  float interval_ = 50.0f;
  int index_ = 0;
  int last_frame_ = 0;
  bool stopped_ = false;
  bool playing_ = false;
  bool autoplay_pending_ = false;  // "autoplay" came before the control had a manager
  int frame_width_ = 0;
  int frame_height_ = 0;
};
