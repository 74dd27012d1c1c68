// Runs a task per index on a fixed number of threads.
#pragma once

#include <cstddef>
#include <functional>

namespace vela_publish {

// Calls task(i) for every i in [0, count), the indexes taken in rising order by `jobs` threads
// (the calling thread waits). Returns false when a task returned false; tasks not yet begun
// are then skipped.
bool RunParallel(size_t count, unsigned jobs, const std::function<bool(size_t)>& task);

// The thread count --jobs defaults to: every core.
unsigned DefaultJobs();

}  // namespace vela_publish
