#include "discover/duration.h"

#include <cstdint>

#include "text/decimal.h"

namespace discover {

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
  std::int64_t microsecondsPerUnit = 1'000'000;
  if (text.ends_with("ms")) {
    microsecondsPerUnit = 1'000;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
  } else if (text.ends_with("m")) {
    microsecondsPerUnit = 60'000'000;
    text.remove_suffix(1);
  } else if (text.ends_with("h")) {
    microsecondsPerUnit = 3'600'000'000;
    text.remove_suffix(1);
  }

  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  // A fraction needs digits after its point; the whole number may be left out
  // before one (".5s"), but not from a text without a point.
  if (dot != std::string_view::npos && (fraction.empty() || !text::allDecimalDigits(fraction))) {
    return std::nullopt;
  }
  std::uint64_t wholeUnits = 0;
  if (!whole.empty() || dot == std::string_view::npos) {
    const auto largest = static_cast<std::uint64_t>(std::chrono::microseconds(kMaxTimeout).count() /
                                                    microsecondsPerUnit);
    const text::DecimalRead read = text::readDecimal(whole, {.max = largest});
    if (!read) {
      return std::nullopt;
    }
    wholeUnits = *read;
  }

  std::int64_t microseconds = static_cast<std::int64_t>(wholeUnits) * microsecondsPerUnit;
  // Each fraction digit is worth a tenth of the one before; digits below a
  // microsecond cannot change the whole milliseconds.
  std::int64_t digitWorth = microsecondsPerUnit / 10;
  for (std::size_t i = 0; i < fraction.size() && digitWorth > 0; ++i) {
    microseconds += (fraction[i] - '0') * digitWorth;
    digitWorth /= 10;
  }

  const std::chrono::milliseconds result(microseconds / 1000);
  if (result < std::chrono::milliseconds(1) || result > kMaxTimeout) {
    return std::nullopt;
  }
  return result;
}

}  // namespace discover
