/*
 * Copies a single GetLocalTime snapshot, so all the fields belong to the same instant.
 */
#include "kd_common/os/local_time.h"

#include <windows.h>

namespace kd_common {
namespace os {

LocalTime local_time_now() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  LocalTime result;
  // SYSTEMTIME already holds the full year and counts months from 1, so no offsets.
  result.year = now.wYear;
  result.month = now.wMonth;
  result.day = now.wDay;
  result.hour = now.wHour;
  result.minute = now.wMinute;
  result.second = now.wSecond;
  result.millisecond = now.wMilliseconds;
  return result;
}

}  // namespace os
}  // namespace kd_common
