// The backend without a display: windows paint into memory, the loop runs posted tasks and
// timers on a clock tests can replace. Used by tests and headless runs (VELA_UI=offscreen).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui_toolkit/raster_image.h"
#include "ui_toolkit/window_host.h"

namespace ui {

// Screen and DPI from VELA_UI_SCREEN ("WIDTHxHEIGHT", each side 1..16384) and VELA_UI_DPI
// (48..960); null, junk or out of range gives 1920x1080 and 96, with a log line. The work area
// is the whole screen.
ScreenInfo OffscreenScreenFromEnv(const char* screen, const char* dpi);
// VELA_UI_DIALOG_ANSWER: "0", "1" or "2"; anything else (or null) is 0.
int DialogAnswerFromEnv(const char* answer);

class OffscreenBackend;

// A window that paints into an image of its size (NewRasterImage: cairo or GDI+, whichever the
// platform draws with) when it is visible and invalidated.
// UI thread only.
class OffscreenWindow : public HostWindow {
 public:
  // backend and events must outlive the window; owner may be null.
  OffscreenWindow(OffscreenBackend* backend, WindowEvents* events, HostWindow* owner);
  ~OffscreenWindow() override;
  OffscreenWindow(const OffscreenWindow&) = delete;
  OffscreenWindow& operator=(const OffscreenWindow&) = delete;

  void SetTitle(const std::string& utf8) override { title_ = utf8; }
  void SetBounds(const Rect& bounds) override;
  Rect Bounds() const override { return bounds_; }
  void Show() override;
  void Hide() override { visible_ = false; }
  bool IsVisible() const override { return visible_; }
  void Minimize() override { minimized_ = true; }
  void Raise() override { minimized_ = false; }
  // Posts one paint task however often either is called before that task runs; the task paints
  // the union of what was invalidated (everything on the first paint or after a resize).
  void Invalidate() override;
  void InvalidateRect(const Rect& rect) override;
  void SetSensitive(bool sensitive) override { sensitive_ = sensitive; }
  // True when path names a regular file; nothing is shown anyway.
  bool SetIconFromFile(const std::string& path) override;
  // Keeps the images' sizes; false for none.
  bool SetIconImages(const std::vector<IconImage>& images) override;
  void SetClass(const std::string& name) override { class_name_ = name; }

  // What tests look at: the last picture painted (null before the first paint), how many
  // paints ran, and the state the setters left.
  const RasterImage* image() const { return image_.get(); }
  int paint_count() const { return paint_count_; }
  // The part the last paint drew anew, window pixels.
  const Rect& last_paint_area() const { return last_paint_area_; }
  const std::string& title() const { return title_; }
  const std::string& class_name() const { return class_name_; }
  // The width and height of each icon image, in the order given.
  const std::vector<Size>& icon_sizes() const { return icon_sizes_; }
  bool sensitive() const { return sensitive_; }
  bool minimized() const { return minimized_; }
  HostWindow* owner() const { return owner_; }
  WindowEvents* events() const { return events_; }

 private:
  void PaintNow();

  OffscreenBackend* backend_;
  WindowEvents* events_;
  HostWindow* owner_;
  // Paint tasks hold a weak_ptr, so one that runs after the window is gone does nothing.
  std::shared_ptr<OffscreenWindow*> self_;
  std::string title_;
  std::string class_name_;
  std::vector<Size> icon_sizes_;
  Rect bounds_;
  bool visible_ = false;
  bool minimized_ = false;
  bool sensitive_ = true;
  bool paint_pending_ = false;
  Rect damage_;  // to paint at the next paint task, window pixels
  Rect last_paint_area_;
  int paint_count_ = 0;
  std::unique_ptr<RasterImage> image_;
};

class OffscreenBackend : public Backend {
 public:
  OffscreenBackend();
  ~OffscreenBackend() override;
  OffscreenBackend(const OffscreenBackend&) = delete;
  OffscreenBackend& operator=(const OffscreenBackend&) = delete;

  bool IsOffscreen() const override { return true; }
  std::unique_ptr<HostWindow> CreateHostWindow(WindowEvents* events, HostWindow* owner,
                                               bool transparent) override;
  // Read from the environment on every call.
  ScreenInfo PrimaryScreen() override;
  void Post(std::function<void()> task) override;
  // A period of 0 counts as 1 ms.
  uint32_t StartTimer(uint32_t period_ms, std::function<void()> tick) override;
  void StopTimer(uint32_t timer_id) override;
  // Waits on a condition variable until a task is posted or the next timer is due; with a clock
  // from SetClockForTest it waits for posted tasks only (time moves by AdvanceForTest).
  void RunLoop() override;
  // Ends the innermost loop not yet asked to end; ignored when no loop runs.
  void QuitLoop() override;
  void ShowErrorBox(const std::string& title, const std::string& text) override;
  bool AutomaticAnswer(int* result) override;

  // --- Tests: step time instead of sleeping. UI thread only. ---
  // Milliseconds from now_ms instead of the steady clock.
  void SetClockForTest(std::function<int64_t()> now_ms);
  // Runs posted tasks and due timers until none is left (bounded, so a task that posts itself
  // forever cannot hang a test).
  void RunUntilIdle();
  // Moves this backend's time ms forward, firing each timer at its own due time in order.
  void AdvanceForTest(int64_t ms);
  size_t timer_count() const { return timers_.size(); }
  // The loop's time: the clock plus what AdvanceForTest added.
  int64_t NowForTest() const { return Now(); }

 private:
  struct Timer {
    int64_t due_ms;
    uint32_t period_ms;
    std::shared_ptr<std::function<void()>> tick;
  };

  int64_t Now() const;
  // Runs the oldest posted task; false when none is queued.
  bool RunOnePosted();
  // Fires the earliest timer due at or before Now(); false when none is due.
  bool FireOneDueTimer();
  bool InnermostQuitting() const { return !quit_.empty() && quit_.back(); }

  std::mutex mutex_;  // guards posted_
  std::condition_variable posted_cv_;
  std::deque<std::function<void()>> posted_;

  // The rest belongs to the UI thread.
  std::function<int64_t()> clock_;
  bool clock_injected_ = false;
  int64_t advanced_ms_ = 0;  // added to the clock by AdvanceForTest
  std::map<uint32_t, Timer> timers_;
  std::set<std::pair<int64_t, uint32_t>> due_order_;  // (due, id) of every timer
  uint32_t next_timer_id_ = 1;
  std::vector<bool> quit_;  // one per running loop, innermost last: asked to end
};

}  // namespace ui
