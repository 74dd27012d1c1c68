// The wall-clock time in the local time zone, to the millisecond.
#pragma once

namespace kd_common {
namespace os {

struct LocalTime {
  int year = 0;         // four digits, e.g. 2024
  int month = 0;        // 1-12
  int day = 0;          // 1-31
  int hour = 0;         // 0-23
  int minute = 0;       // 0-59
  int second = 0;       // 0-60 (a leap second)
  int millisecond = 0;  // 0-999
};

// Now, in the local time zone (TZ and /etc/localtime as the C library reads them).
LocalTime local_time_now();

}  // namespace os
}  // namespace kd_common
