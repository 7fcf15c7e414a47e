// Fuzz target: the -timeout value of discover. The input is the option's
// text. The result is compared with a reference that reads the number as
// written (leading zeros included) and works in whole milliseconds: a number
// of seconds D.F is D * 1000 plus the first three digits of F, a number of
// milliseconds D.F is D, rounded down either way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "discover/duration.h"
#include "fuzz_check.h"

namespace {

using fuzz::require;

bool allDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

std::optional<std::int64_t> referenceMilliseconds(std::string_view text) {
  bool seconds = true;
  if (text.ends_with("ms")) {
    seconds = false;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
  }
  const std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (!allDigits(whole) || !allDigits(fraction) || (whole.empty() && fraction.empty()) ||
      (dot != std::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  while (!whole.empty() && whole.front() == '0') {
    whole.remove_prefix(1);
  }
  // Thirteen significant digits exceed an hour in either unit.
  if (whole.size() > 12) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char c : whole) {
    value = value * 10 + (c - '0');
  }
  if (!seconds) {
    return value;
  }
  std::int64_t thousandths = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    thousandths = thousandths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  return value * 1000 + thousandths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::chrono::milliseconds> parsed = discover::parseDuration(text);
  const std::optional<std::int64_t> reference = referenceMilliseconds(text);
  const bool inRange = reference && *reference >= 1 && *reference <= 3'600'000;
  require(parsed.has_value() == inRange,
          "a duration is accepted exactly when it is a number from 1 ms to an hour");
  if (parsed) {
    require(parsed->count() == *reference, "the duration is its whole milliseconds");
  }
  return 0;
}
