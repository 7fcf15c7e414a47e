#include "discover/command_line/duration.h"

#include <cstdint>

#include "text/decimal.h"

namespace discover {

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
  std::int64_t millisecondsPerUnit = 1'000;
  if (text.ends_with("ms")) {
    millisecondsPerUnit = 1;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
  } else if (text.ends_with("m")) {
    millisecondsPerUnit = 60'000;
    text.remove_suffix(1);
  } else if (text.ends_with("h")) {
    millisecondsPerUnit = 3'600'000;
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
    const auto largest = static_cast<std::uint64_t>(kMaxTimeout.count() / millisecondsPerUnit);
    const text::DecimalRead read = text::readDecimal(whole, {.max = largest});
    if (!read) {
      return std::nullopt;
    }
    wholeUnits = *read;
  }

  // The fraction times the unit, rounded down to whole milliseconds, exactly:
  // a long multiplication from the last digit, whose carry past the point is
  // the whole part. Each step stays below ten units.
  std::int64_t fractionMilliseconds = 0;
  for (auto digit = fraction.rbegin(); digit != fraction.rend(); ++digit) {
    fractionMilliseconds = ((*digit - '0') * millisecondsPerUnit + fractionMilliseconds) / 10;
  }

  const std::chrono::milliseconds result(
      static_cast<std::int64_t>(wholeUnits) * millisecondsPerUnit + fractionMilliseconds);
  if (result < std::chrono::milliseconds(1) || result > kMaxTimeout) {
    return std::nullopt;
  }
  return result;
}

}  // namespace discover
