// The identifier of the calling thread as the system knows it (what ps -L and /proc show).
#pragma once

namespace kd_common {
namespace os {

// The kernel's id of the calling thread; on Linux the main thread's id equals the process id.
long current_thread_id();

}  // namespace os
}  // namespace kd_common
