// The display-less backend: a loop over posted tasks and timers, windows painted into memory.
#include "ui_toolkit/offscreen/host_offscreen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kd_common/os/file_io.h"
#include "kd_common/other/other.h"

namespace ui {
namespace {

constexpr int kMaxScreenSide = 16384;
constexpr int kMinDpi = 48;
constexpr int kMaxDpi = 960;
// Appears only in the log line below; the dpi in force after bad input is the one ScreenInfo
// starts with.
constexpr int kDefaultDpi = 96;
// Passes of RunUntilIdle before it gives up on a queue that never empties.
constexpr int kMaxIdlePasses = 100000;

// Digits only, at most five of them (16384 and 960 need no more), so overflow cannot happen.
bool ParseSmallNumber(const std::string& text, int* value) {
  // Empty text is refused too, which makes "1920x" and "x1080" fail as sizes. On refusal *value
  // keeps what it had.
  if (text.empty() || text.size() > 5) return false;
  int result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

bool ParseScreenSize(const char* text, int* width, int* height) {
  if (!text) return false;
  // Reads at most 32 characters, and the cut cannot make a bad size look good: with an x among the
  // first six characters, at least 26 would be left for the height, which takes five.
  std::string value(text, strnlen(text, 32));
  size_t x = value.find('x');
  if (x == std::string::npos) return false;
  // "1920x1080" splits into 1920 and 1080; a second x falls into the height part and is refused as
  // no digit. *width may already be written when the height fails, so callers must look at the
  // result first.
  return ParseSmallNumber(value.substr(0, x), width) &&
         ParseSmallNumber(value.substr(x + 1), height) && *width > 0 && *height > 0 &&
         *width <= kMaxScreenSide && *height <= kMaxScreenSide;
}

// The steady clock does not jump when the system time is set, so due times computed from it stay
// valid.
int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ScreenInfo OffscreenScreenFromEnv(const char* screen, const char* dpi) {
  ScreenInfo info;
  // Parsed into locals, so a text whose width is good and whose height is not changes nothing in
  // info.
  int width = 0, height = 0;
  if (ParseScreenSize(screen, &width, &height)) {
    info.width = width;
    info.height = height;
  } else if (screen) {
    KD_LOG(kd_common::LOG_LEVEL_WARN, "VELA_UI_SCREEN \"%.32s\" is no WIDTHxHEIGHT; using %dx%d",
           screen, info.width, info.height);
  }
  int value = 0;
  // "144" is taken; "1000" parses but lies above kMaxDpi, so it is logged and info.dpi stays as it
  // was. An unset variable is not logged.
  if (dpi && ParseSmallNumber(std::string(dpi, strnlen(dpi, 32)), &value) && value >= kMinDpi &&
      value <= kMaxDpi) {
    info.dpi = value;
  } else if (dpi) {
    KD_LOG(kd_common::LOG_LEVEL_WARN, "VELA_UI_DPI \"%.32s\" is out of %d..%d; using %d", dpi,
           kMinDpi, kMaxDpi, kDefaultDpi);
  }
  // Comes last because the width and height may have been replaced above.
  info.work_area = Rect{0, 0, info.width, info.height};
  return info;
}

// The whole text must match: "01" or "1 " counts as 0.
int DialogAnswerFromEnv(const char* answer) {
  if (!answer) return 0;
  if (strcmp(answer, "1") == 0) return 1;
  if (strcmp(answer, "2") == 0) return 2;
  return 0;
}

// --- OffscreenWindow ---

OffscreenWindow::OffscreenWindow(OffscreenBackend* backend, WindowEvents* events, HostWindow* owner)
    : backend_(backend),
      events_(events),
      owner_(owner),
      self_(std::make_shared<OffscreenWindow*>(this)) {}

OffscreenWindow::~OffscreenWindow() = default;

void OffscreenWindow::SetBounds(const Rect& bounds) {
  // Only a change of size needs a new picture; a window that merely moves keeps its image and
  // posts no paint.
  bool resized = bounds.width() != bounds_.width() || bounds.height() != bounds_.height();
  bounds_ = bounds;
  if (resized) Invalidate();
}

void OffscreenWindow::Show() {
  visible_ = true;
  minimized_ = false;
  // A window that appears is exposed, as on a screen.
  Invalidate();
}

void OffscreenWindow::Invalidate() {
  InvalidateRect(Rect{0, 0, bounds_.width(), bounds_.height()});
}

void OffscreenWindow::InvalidateRect(const Rect& rect) {
  // Clipped before it is joined, so a rectangle wholly outside the window adds no damage and posts
  // nothing.
  damage_ = Union(damage_, Intersect(rect, Rect{0, 0, bounds_.width(), bounds_.height()}));
  // A queued task reads damage_ when it runs, so rectangles added in the meantime are painted by
  // it without a second post.
  if (paint_pending_ || damage_.empty()) return;
  paint_pending_ = true;
  std::weak_ptr<OffscreenWindow*> weak = self_;
  backend_->Post([weak] {
    if (std::shared_ptr<OffscreenWindow*> window = weak.lock()) (*window)->PaintNow();
  });
}

bool OffscreenWindow::SetIconFromFile(const std::string& path) {
  uint64_t size = 0;
  return kd_common::os::regular_file_size(path, &size);
}

bool OffscreenWindow::SetIconImages(const std::vector<IconImage>& images) {
  // An empty list leaves the sizes of the previous icon in place.
  if (images.empty()) return false;
  icon_sizes_.clear();
  for (const IconImage& image : images) icon_sizes_.push_back(Size{image.width, image.height});
  return true;
}

void OffscreenWindow::PaintNow() {
  // Flag and damage are reset before OnPaint runs, so an invalidation made while painting posts a
  // new task instead of being lost.
  paint_pending_ = false;
  Rect damage = damage_;
  damage_ = Rect{};
  // Damage of a hidden window is dropped here; Show makes up for it by invalidating everything.
  if (!visible_ || bounds_.empty()) return;
  const Rect whole{0, 0, bounds_.width(), bounds_.height()};
  // A new image has no earlier content to keep, so the damage grows to the whole window. If no
  // image can be made, paint_count_ stays as it is and the next paint task tries again.
  if (!image_ || image_->width() != whole.width() || image_->height() != whole.height()) {
    image_ = NewRasterImage(whole.width(), whole.height());
    if (!image_) return;
    damage = whole;
  }
  // The damage may have been collected before the window shrank, so it is clipped again to the
  // present size.
  damage = Intersect(damage, whole);
  if (damage.empty()) return;
  PaintRasterPart(image_.get(), damage, [this](Canvas& canvas) { events_->OnPaint(canvas); });
  last_paint_area_ = damage;
  ++paint_count_;
}

// --- OffscreenBackend ---

OffscreenBackend::OffscreenBackend() : clock_(SteadyNowMs) {}
OffscreenBackend::~OffscreenBackend() = default;

std::unique_ptr<HostWindow> OffscreenBackend::CreateHostWindow(WindowEvents* events,
                                                               HostWindow* owner,
                                                               bool transparent) {
  (void)transparent;  // memory images always carry alpha
  return std::make_unique<OffscreenWindow>(this, events, owner);
}

ScreenInfo OffscreenBackend::PrimaryScreen() {
  return OffscreenScreenFromEnv(getenv("VELA_UI_SCREEN"), getenv("VELA_UI_DPI"));
}

void OffscreenBackend::Post(std::function<void()> task) {
  {
    // The lock covers the queue only and is released before the notify, so the woken loop does not
    // run straight into a held mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(task));
  }
  posted_cv_.notify_one();
}

uint32_t OffscreenBackend::StartTimer(uint32_t period_ms, std::function<void()> tick) {
  uint32_t id = next_timer_id_++;
  // Id 0 is skipped on wrap-around because CPaintManagerUI::SetTimer reads 0 as failure.
  if (next_timer_id_ == 0) next_timer_id_ = 1;
  // With a period of 0 a timer would be due again right after each tick, and RunUntilIdle would
  // run to its pass limit.
  period_ms = std::max<uint32_t>(period_ms, 1);
  Timer timer{Now() + period_ms, period_ms,
              std::make_shared<std::function<void()>>(std::move(tick))};
  // The due time is kept in both containers and must change in both together: StopTimer finds the
  // entry in due_order_ by the due_ms stored in timers_.
  due_order_.insert({timer.due_ms, id});
  timers_[id] = std::move(timer);
  return id;
}

void OffscreenBackend::StopTimer(uint32_t timer_id) {
  auto it = timers_.find(timer_id);
  if (it == timers_.end()) return;
  due_order_.erase({it->second.due_ms, timer_id});
  timers_.erase(it);
}

void OffscreenBackend::RunLoop() {
  // Each nested loop gets its own flag, so a loop run from inside a task can end without ending
  // the one around it.
  quit_.push_back(false);
  while (!InnermostQuitting()) {
    // One task or one tick per turn, tasks first, so a quit asked for by either takes effect
    // before the next one runs.
    if (RunOnePosted() || FireOneDueTimer()) continue;
    std::unique_lock<std::mutex> lock(mutex_);
    // Another thread may have posted since RunOnePosted looked; checked again under the lock.
    if (!posted_.empty()) continue;
    if (clock_injected_ || due_order_.empty()) {
      posted_cv_.wait(lock, [this] { return !posted_.empty(); });
    } else {
      // The due time may have passed since FireOneDueTimer looked, which would make the difference
      // negative.
      int64_t wait_ms = std::max<int64_t>(due_order_.begin()->first - Now(), 0);
      posted_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                          [this] { return !posted_.empty(); });
    }
  }
  quit_.pop_back();
}

void OffscreenBackend::QuitLoop() {
  // A second QuitLoop before the innermost loop returned is meant for the one around it.
  for (auto level = quit_.rbegin(); level != quit_.rend(); ++level) {
    // With two loops running, quit_ goes from {false, false} to {false, true} on the first call
    // and to {true, true} on the second.
    if (!*level) {
      *level = true;
      posted_cv_.notify_one();
      return;
    }
  }
}

void OffscreenBackend::ShowErrorBox(const std::string& title, const std::string& text) {
  fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  KD_LOG(kd_common::LOG_LEVEL_ERROR, "%s: %s", title.c_str(), text.c_str());
}

// Returning true says the question is answered without a dialog; the variable is read again on
// each call.
bool OffscreenBackend::AutomaticAnswer(int* result) {
  *result = DialogAnswerFromEnv(getenv("VELA_UI_DIALOG_ANSWER"));
  return true;
}

// Due times already stored came from the previous clock and are not converted, so set the clock
// before starting timers.
void OffscreenBackend::SetClockForTest(std::function<int64_t()> now_ms) {
  clock_ = std::move(now_ms);
  clock_injected_ = true;
}

void OffscreenBackend::RunUntilIdle() {
  for (int pass = 0; pass < kMaxIdlePasses; ++pass) {
    // Ticks run only once the queue is empty. Under a clock that stands still a periodic timer
    // fires once, its next due time then lies ahead, and the loop ends.
    if (!RunOnePosted() && !FireOneDueTimer()) return;
  }
  KD_LOG(kd_common::LOG_LEVEL_WARN, "tasks kept coming after %d passes", kMaxIdlePasses);
}

void OffscreenBackend::AdvanceForTest(int64_t ms) {
  int64_t target = Now() + std::max<int64_t>(ms, 0);
  // Work already waiting runs before time moves, so timers it starts count from the present.
  RunUntilIdle();
  while (!due_order_.empty() && due_order_.begin()->first <= target) {
    // Time jumps from one due time to the next. From 0, a 40 ms timer and an advance of 100 give
    // ticks at 40 and 80; the step after the loop adds the last 20, and the next tick is due at
    // 120.
    advanced_ms_ += std::max<int64_t>(due_order_.begin()->first - Now(), 0);
    RunUntilIdle();
  }
  advanced_ms_ += std::max<int64_t>(target - Now(), 0);
  RunUntilIdle();
}

int64_t OffscreenBackend::Now() const { return clock_() + advanced_ms_; }

bool OffscreenBackend::RunOnePosted() {
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (posted_.empty()) return false;
    // Moved out so that it runs after the lock is released: a task may call Post, which takes the
    // same mutex.
    task = std::move(posted_.front());
    posted_.pop_front();
  }
  if (task) task();
  return true;
}

bool OffscreenBackend::FireOneDueTimer() {
  if (due_order_.empty() || due_order_.begin()->first > Now()) return false;
  uint32_t id = due_order_.begin()->second;
  Timer& timer = timers_[id];
  due_order_.erase(due_order_.begin());
  // A late loop does not fire a burst of missed ticks: the next one is a period from now at
  // the earliest.
  timer.due_ms += timer.period_ms;
  // With a period of 10 and a tick due at 100: fired at 103, the next is due at 110 and the rhythm
  // holds; fired at 135, 110 has passed too, so the next is due at 145.
  if (timer.due_ms <= Now()) timer.due_ms = Now() + timer.period_ms;
  // Back in due_order_ before the tick runs, so a StopTimer from inside the tick finds and removes
  // both entries.
  due_order_.insert({timer.due_ms, id});
  // The tick may stop or start timers, this one included, so it runs from its own reference.
  std::shared_ptr<std::function<void()>> tick = timer.tick;
  (*tick)();
  return true;
}

}  // namespace ui
