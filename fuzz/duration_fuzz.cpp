// Fuzz target: the -timeout value of discover. The input is the option's
// text. The result is compared with a reference that reads the number as
// written (leading zeros included) and works on its decimal digits: the digits
// without the point, multiplied by the unit in milliseconds as a decimal
// string, give the exact product, whose digits before the point are the whole
// milliseconds (rounded down).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "discover/command_line/duration.h"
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

// The decimal digits times a small factor, as decimal digits.
std::string timesDecimal(std::string_view digits, std::uint32_t factor) {
  std::string product;
  std::uint64_t carry = 0;
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
    const std::uint64_t step = static_cast<std::uint64_t>(*digit - '0') * factor + carry;
    product.insert(product.begin(), static_cast<char>('0' + step % 10));
    carry = step / 10;
  }
  for (; carry > 0; carry /= 10) {
    product.insert(product.begin(), static_cast<char>('0' + carry % 10));
  }
  return product;
}

std::optional<std::int64_t> referenceMilliseconds(std::string_view text) {
  std::uint32_t unit = 1000;
  if (text.ends_with("ms")) {
    unit = 1;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
  } else if (text.ends_with("m")) {
    unit = 60'000;
    text.remove_suffix(1);
  } else if (text.ends_with("h")) {
    unit = 3'600'000;
    text.remove_suffix(1);
  }
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (!allDigits(whole) || !allDigits(fraction) || (whole.empty() && fraction.empty()) ||
      (dot != std::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  std::string product = timesDecimal(std::string(whole) + std::string(fraction), unit);
  // The digits before the point, without leading zeros.
  product.resize(product.size() > fraction.size() ? product.size() - fraction.size() : 0);
  const std::size_t first = product.find_first_not_of('0');
  product = first == std::string::npos ? "" : product.substr(first);
  // More than twelve digits exceed an hour.
  if (product.size() > 12) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char c : product) {
    value = value * 10 + (c - '0');
  }
  return value;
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
