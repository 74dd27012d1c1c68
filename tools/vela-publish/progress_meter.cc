/*
 * Redraws one status line on stderr from a background thread while other threads add to atomic
 * counters; the destructor stops and joins that thread before it draws the final totals.
 */
#include "progress_meter.h"

#include <unistd.h>

#include <cstdio>

namespace vela_publish {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

ProgressMeter::ProgressMeter(size_t total_files, bool enabled)
    : total_files_(total_files), enabled_(enabled), start_(std::chrono::steady_clock::now()) {
  // A disabled meter starts no thread, so the destructor has none to join and returns early.
  if (enabled_) drawer_ = std::thread([this] { Run(); });
}

ProgressMeter::~ProgressMeter() {
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  stop_changed_.notify_all();
  drawer_.join();
  // Drawn after the join, so the two threads cannot mix their output; the line feed keeps the
  // totals on screen.
  Draw("\n");
}

void ProgressMeter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_changed_.wait_for(lock, kRedrawEvery, [this] { return stop_; })) Draw("");
}

// "\r" returns to the line's start and "\033[K" clears what a longer line left behind.
void ProgressMeter::Draw(const char* end) const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // The rate is the average since the start: 300 MiB read in 10 seconds shows 30.0.
  const double read = static_cast<double>(read_.load()) / kMiB;
  std::fprintf(stderr, "\r\033[Kvela-publish: %zu/%zu files hashed, %.1f MiB deflated, %.1f MiB/s%s",
               files_.load(), total_files_, static_cast<double>(deflated_.load()) / kMiB,
               seconds > 0 ? read / seconds : 0.0, end);
  std::fflush(stderr);
}

}  // namespace vela_publish
