#include "discover/duration.h"

#include <algorithm>
#include <cstdint>

namespace discover {
namespace {

// More integer digits than this, leading zeros aside, exceed kMaxTimeout in
// any unit.
constexpr std::size_t kMaxWholeDigits = 9;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t countDigits(std::string_view text) {
  std::size_t count = 0;
  while (count < text.size() && isDigit(text[count])) {
    ++count;
  }
  return count;
}

}  // namespace

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
  std::int64_t microsecondsPerUnit = 1'000'000;
  if (text.ends_with("ms")) {
    microsecondsPerUnit = 1'000;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
  }

  const std::size_t wholeDigits = countDigits(text);
  const std::string_view whole = text.substr(0, wholeDigits);
  std::string_view fraction = text.substr(wholeDigits);
  if (!fraction.empty()) {
    if (fraction.front() != '.') {
      return std::nullopt;
    }
    fraction.remove_prefix(1);
    if (fraction.empty() || countDigits(fraction) != fraction.size()) {
      return std::nullopt;
    }
  }
  const std::size_t leadingZeros = std::min(whole.find_first_not_of('0'), whole.size());
  if ((whole.empty() && fraction.empty()) || whole.size() - leadingZeros > kMaxWholeDigits) {
    return std::nullopt;
  }

  std::int64_t microseconds = 0;
  for (const char c : whole) {
    microseconds = microseconds * 10 + (c - '0');
  }
  microseconds *= microsecondsPerUnit;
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
