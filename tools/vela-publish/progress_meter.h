// The publication's progress on a terminal: files hashed out of all, MiB deflated and the read
// rate, on one line redrawn in place.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vela_publish {

// True when stderr is a terminal, where a line redrawn in place can be read; in a log or a pipe
// it would be noise.
bool StderrIsTerminal();

// Counts come from any thread (atomics); a thread of its own redraws the line four times a
// second at most, which is as often as anyone reads it. Disabled, it counts and draws nothing.
class ProgressMeter {
 public:
  ProgressMeter(size_t total_files, bool enabled);
  // Stops drawing; an enabled meter leaves its last line with the totals.
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  void AddRead(uint64_t bytes) { read_ += bytes; }
  void AddDeflated(uint64_t bytes) { deflated_ += bytes; }
  void FileDone() { ++files_; }

 private:
  void Run();
  void Draw(const char* end) const;

  const size_t total_files_;
  const bool enabled_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<uint64_t> read_{0};
  std::atomic<uint64_t> deflated_{0};
  std::atomic<size_t> files_{0};
  std::mutex mutex_;  // guards stop_
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::thread drawer_;
};

}  // namespace vela_publish
