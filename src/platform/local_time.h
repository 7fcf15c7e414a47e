#pragma once

// The wall clock in the local time zone, as the system's time zone settings
// give it.

#include <chrono>

namespace platform {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;  // 0..60
};

// The local date and time of `time`, to the second; the epoch when the
// system cannot convert it.
LocalTime localTime(std::chrono::system_clock::time_point time);

}  // namespace platform
