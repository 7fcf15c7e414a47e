/*
 * Parses option values with std::from_chars, and each function returns nullopt for any text it
 * refuses. Switches must be exactly "true" or "false". Ports and counts are whole decimal numbers
 * from 1 up to a limit. Buffer sizes may end in KiB or MiB, are scaled to bytes and are then
 * checked against the byte limits.
 */
#include "discover/command_line.h"

#include <charconv>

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
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars must report no error and consume the whole text, so "", "80x" and "+80" are
  // refused. "080" is taken as 80, and "70000" fails the range check.
  if (error != std::errc{} || stop != end || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint32_t> parseCount(std::string_view text, std::uint32_t max) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end || value == 0 || value > max) {
    return std::nullopt;
  }
  return value;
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
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Ten digits exceed the largest size in any unit, so the product cannot
  // overflow.
  if (text.empty() || text.size() > 10 || error != std::errc{} || stop != end ||
      text.front() == '-') {
    return std::nullopt;
  }
  value *= unit;
  // The range is checked in bytes after scaling: "3KiB" is 3072 bytes and refused, while "4KiB" is
  // exactly kMinBufferBytes.
  if (value < kMinBufferBytes || value > kMaxBufferBytes) {
    return std::nullopt;
  }
  return value;
}

}  // namespace discover
