// The local time on Windows, from the C library's time zone conversion.

#include <ctime>

#include "platform/local_time.h"

namespace platform {

LocalTime localTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm fields{};
  if (::localtime_s(&fields, &seconds) != 0) {
    return LocalTime{};
  }
  return LocalTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                   fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

}  // namespace platform
