#include "kd_common/os/thread_id.h"

#include <windows.h>

namespace kd_common {
namespace os {

// A user-mode read of the thread's own block: cheap enough for every log line.
long current_thread_id() { return static_cast<long>(GetCurrentThreadId()); }

}  // namespace os
}  // namespace kd_common
