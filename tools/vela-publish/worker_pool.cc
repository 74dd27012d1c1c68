/*
 * Runs indexed tasks on threads that draw from one shared atomic counter until the indexes run out
 * or a task fails.
 */
#include "worker_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vela_publish {

bool RunParallel(size_t count, unsigned jobs, const std::function<bool(size_t)>& task) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (size_t i = next++; i < count && !failed; i = next++) {
      if (!task(i)) failed = true;
    }
  };
  const size_t threads = std::min<size_t>(std::max(jobs, 1u), std::max<size_t>(count, 1));
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too: 4 jobs with 10 tasks spawn 3 threads.
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  return !failed;
}

unsigned DefaultJobs() {
  // hardware_concurrency() may return 0 when the core count is unknown.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace vela_publish
