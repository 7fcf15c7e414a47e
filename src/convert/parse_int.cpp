#include "convert/parse_int.h"

#include <limits>

#include "text/escape.h"

namespace convert {
namespace {

constexpr std::uint64_t kMaxMagnitude = std::numeric_limits<std::uint64_t>::max();

bool isDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view reasonText(IntParseError error) {
  return error == IntParseError::kInvalidSyntax ? "invalid syntax" : "value out of range";
}

}  // namespace

IntParseResult parseDecimalInt(std::string_view text, int bitSize) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return base::Failed{IntParseError::kInvalidSyntax};
  }

  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (!isDecimalDigit(c)) {
      return base::Failed{IntParseError::kInvalidSyntax};
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (kMaxMagnitude - digit) / 10) {
      return base::Failed{IntParseError::kOutOfRange};
    }
    magnitude = magnitude * 10 + digit;
  }

  // The most negative value has a magnitude one above the largest positive.
  const std::uint64_t negativeLimit = std::uint64_t{1} << (bitSize - 1);
  if (negative ? magnitude > negativeLimit : magnitude >= negativeLimit) {
    return base::Failed{IntParseError::kOutOfRange};
  }
  // Unsigned negation wraps, and the conversion back to signed is modular, so
  // this also yields the most negative value without overflow.
  const std::uint64_t bits = negative ? 0 - magnitude : magnitude;
  return static_cast<std::int64_t>(bits);
}

std::string describeIntParseError(std::string_view text, IntParseError error) {
  std::string description = "ParseInt: parsing ";
  description.append(text::quoteText(text));
  description.append(": ");
  description.append(reasonText(error));
  return description;
}

}  // namespace convert
