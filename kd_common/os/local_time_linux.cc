/*
 * Splits one reading of the system clock into local calendar fields; if either call fails, the
 * result is all zeros.
 */
#include "kd_common/os/local_time.h"

#include <time.h>

namespace kd_common {
namespace os {

LocalTime local_time_now() {
  LocalTime result;
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return result;
  tm parts{};
  if (localtime_r(&now.tv_sec, &parts) == nullptr) return result;
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec;
  result.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return result;
}

}  // namespace os
}  // namespace kd_common
