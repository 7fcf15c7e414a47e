/*
 * Converts a system-clock instant to local calendar fields with localtime_r, giving the epoch
 * defaults when the conversion fails.
 */
#include "platform/local_time.h"

#include <ctime>

namespace platform {

LocalTime localTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm fields{};
  if (::localtime_r(&seconds, &fields) == nullptr) {
    return {};
  }
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
          fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

}  // namespace platform
