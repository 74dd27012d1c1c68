/*
 * Plays a strip of frames as an animation inside a label. Layout attributes set the period, the
 * last frame index and the frame size. Play rewinds and starts a timer on the paint manager; its
 * events reach Tick, which moves the visible cut-out along the strip by rewriting the background
 * description. Without a manager there is no timer, so an autoplay request waits in
 * autoplay_pending_ until SetManager. After Stop, a timer event still under way is dropped.
 */
#include "tarn_launcher/wnd/frame_image_ui.h"

#include <cstdio>
#include <cwchar>

#include "ui_toolkit/paint_manager.h"
#include "ui_toolkit/window.h"

namespace {

// Leading decimal number of text, as the layout writes it; 0 when there is none.
double ParseNumber(const std::wstring& text) {
  // wcstod leaves end at the start of the text when it reads no number; "50ms" gives 50.
  wchar_t* end = nullptr;
  const double value = std::wcstod(text.c_str(), &end);
  return end == text.c_str() ? 0.0 : value;
}

int ParseInt(const std::wstring& text) {
  wchar_t* end = nullptr;
  const long value = std::wcstol(text.c_str(), &end, 10);
  if (end == text.c_str()) return 0;
  // Matters where long has 64 bits: 3000000000 becomes INT32_MAX instead of being cut by the cast.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

}  // namespace

FrameImageUI::~FrameImageUI() {
  if (manager_) manager_->KillTimer(this);
}

void* FrameImageUI::GetInterface(const std::wstring& name) {
  if (name == L"FrameImage") return this;
  return ui::CLabelUI::GetInterface(name);
}

void FrameImageUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"interval") {
    interval_ = static_cast<float>(ParseNumber(value));
  } else if (name == L"frame") {
    const int frame = ParseInt(value);
    // Text without a number parses as 0 and so keeps the earlier last frame.
    if (frame > 0) last_frame_ = frame;
  } else if (name == L"autoplay") {
    Play(value == L"true");
    autoplay_pending_ = value == L"true" && !manager_;
  } else if (name == L"default_width") {
    frame_width_ = ParseInt(value);
  } else if (name == L"default_height") {
    frame_height_ = ParseInt(value);
  } else {
    ui::CLabelUI::SetAttribute(name, value);
  }
}

void FrameImageUI::Play(bool start) {
  index_ = 0;
  stopped_ = false;
  // A frame size the layout left at 0 falls back to the control's fixed size. Once set it is kept
  // by later calls.
  if (frame_height_ == 0) frame_height_ = GetFixedHeight();
  if (frame_width_ == 0) frame_width_ = GetFixedWidth();
  if (manager_) {
    if (start && last_frame_ > 0) {
      manager_->SetTimer(this, TIMER_FRAME, TimerPeriod(interval_));
    } else {
      manager_->KillTimer(this);
    }
  }
  playing_ = true;
}

uint32_t FrameImageUI::TimerPeriod(float interval) {
  if (!(interval >= kMinPeriodMs)) return kMinPeriodMs;  // NaN included
  if (interval > 60000.0f) return 60000;
  return static_cast<uint32_t>(interval);
}

void FrameImageUI::Stop() {
  stopped_ = true;
  playing_ = false;
  if (manager_) manager_->KillTimer(this);
}

void FrameImageUI::DoEvent(ui::TEventUI& event) {
  if (event.type == ui::EventType::kTimer && event.wparam == TIMER_FRAME) {
    if (stopped_) return;
    Tick();
  }
  ui::CLabelUI::DoEvent(event);
}

// Frames 0..last are shown one tick each; the tick after the last resets without drawing, so
// the last frame stays one tick longer.
void FrameImageUI::Tick() {
  // With last_frame_ 3, four ticks draw the indexes 0 to 3 and the fifth, at index 4, starts over.
  if (index_ > last_frame_) {
    index_ = 0;
    return;
  }
  if (GetFixedWidth() != 0) {
    // Left, top, right and bottom of the frame: index 2 with frames of 100 x 80 gives
    // "200,0,300,80". The products are taken in 64 bits so they cannot overflow an int.
    wchar_t source[96];
    std::swprintf(source, sizeof(source) / sizeof(source[0]), L"%lld,%d,%lld,%d",
                  static_cast<long long>(index_) * frame_width_, 0,
                  (static_cast<long long>(index_) + 1) * frame_width_, frame_height_);
    SetBkImage(ReplaceSource(GetBkImage(), source));
  }
  ++index_;
}

std::wstring FrameImageUI::ReplaceSource(const std::wstring& description,
                                         const std::wstring& value) {
  // Only the text between the two single quotes after the last "source" is exchanged; the rest of
  // the description stays as it was.
  const size_t key = description.rfind(L"source");
  if (key == std::wstring::npos) return std::wstring();
  const size_t open = description.find(L'\'', key);
  if (open == std::wstring::npos) return std::wstring();
  const size_t close = description.find(L'\'', open + 1);
  if (close == std::wstring::npos || close == open + 1) return std::wstring();
  std::wstring result = description;
  result.replace(open + 1, close - open - 1, value);
  return result;
}

// The layout is built before the control joins the window; an animation asked for by the
// layout starts once there is a manager to run its timer.
void FrameImageUI::SetManager(ui::CPaintManagerUI* manager, ui::CContainerUI* parent) {
  ui::CLabelUI::SetManager(manager, parent);
  if (manager_ && autoplay_pending_) {
    autoplay_pending_ = false;
    Play(true);
  }
}

void FrameImageUI::CenterInWindow() {
  if (!manager_ || !manager_->GetWindow()) return;
  const ui::Rect outer = manager_->GetWindow()->GetWindowRect();
  SetFixedXY(CenterPosition(outer.width(), outer.height(), GetFixedWidth(), GetFixedHeight(),
                            manager_->GetScale()));
}

ui::Size FrameImageUI::CenterPosition(int window_width, int window_height, int fixed_width,
                                      int fixed_height, int scale) {
  // A window of 270 and a control of 150 at scale 150 give 135 - 75 = 60, then 60 / 1.5 = 40.
  int x = window_width / 2 - fixed_width / 2;
  int y = window_height / 2 - fixed_height / 2;
  if (scale > 100) {
    const float factor = static_cast<float>(scale) / 100.0f;
    x = static_cast<int>(static_cast<float>(x) / factor);
    y = static_cast<int>(static_cast<float>(y) / factor);
  }
  return {x, y};
}
