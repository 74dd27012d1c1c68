#include "kd_common/os/thread_id.h"

#include <unistd.h>

namespace kd_common {
namespace os {

long current_thread_id() {
  // Cached per thread: gettid is a system call and log lines ask for it on every line.
  thread_local const long id = static_cast<long>(gettid());
  return id;
}

}  // namespace os
}  // namespace kd_common
