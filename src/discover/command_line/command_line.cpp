/*
 * Performs the same option checks as the from_chars versions, but hands the digit reading and the
 * range check to text::readDecimal with each function's bounds. A read that tests false gives
 * nullopt; otherwise the value is narrowed to the return type, which the bounds make lossless.
 */
#include "discover/command_line/command_line.h"

#include "text/decimal.h"

namespace discover {

std::optional<bool> parseSwitch(std::string_view text) {
  if (text == "true") {
    return true;
  }
  if (text == "false") {
    return false;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  const text::DecimalRead port = text::readDecimal(text, {.min = 1, .max = 65535});
  if (!port) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*port);
}

std::optional<std::uint32_t> parseCount(std::string_view text, std::uint32_t max) {
  const text::DecimalRead count = text::readDecimal(text, {.min = 1, .max = max});
  if (!count) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*count);
}

std::optional<std::int64_t> parseBufferSize(std::string_view text) {
  std::int64_t unit = 1;
  if (text.ends_with("KiB")) {
    unit = 1024;
    text.remove_suffix(3);
  } else if (text.ends_with("MiB")) {
    unit = 1024 * 1024;
    text.remove_suffix(3);
  }
  // The limits in the unit written: the product then lies within them too.
  const auto smallest = static_cast<std::uint64_t>((kMinBufferBytes + unit - 1) / unit);
  const auto largest = static_cast<std::uint64_t>(kMaxBufferBytes / unit);
  const text::DecimalRead units = text::readDecimal(text, {.min = smallest, .max = largest});
  if (!units) {
    return std::nullopt;
  }
  // Cannot overflow, since units is at most kMaxBufferBytes / unit.
  return static_cast<std::int64_t>(*units) * unit;
}

}  // namespace discover
