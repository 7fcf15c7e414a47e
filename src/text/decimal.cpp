/*
 * Reads unsigned decimal text by refusing it in a fixed order: empty, signed, non-digit, leading
 * zero, overflow, then out of range. It accumulates digits and checks for overflow before each
 * multiply.
 */
#include "text/decimal.h"

#include <algorithm>

namespace text {
namespace {

bool isDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool allDecimalDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isDecimalDigit);
}

DecimalRead readDecimal(std::string_view text, DecimalRules rules) {
  if (text.empty()) {
    return base::Failed{DecimalRefusal::kEmpty};
  }
  // The sign is tested before the digits, so "+5" reports kSign rather than kNotDigit.
  if (text.front() == '+' || text.front() == '-') {
    return base::Failed{DecimalRefusal::kSign};
  }
  if (!allDecimalDigits(text)) {
    return base::Failed{DecimalRefusal::kNotDigit};
  }
  if (rules.refuseLeadingZeros && text.size() > 1 && text.front() == '0') {
    return base::Failed{DecimalRefusal::kLeadingZero};
  }
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value*10+digit fits exactly when value <= (max-digit)/10. For "18446744073709551616" the
    // last step has value 1844674407370955161 against a limit of 1844674407370955160, so it is
    // refused. With a final 5 it is allowed and gives the maximum.
    if (value > (kLargest - digit) / 10) {
      return base::Failed{DecimalRefusal::kOverflow};
    }
    value = value * 10 + digit;
  }
  if (value < rules.min || value > rules.max) {
    return base::Failed{DecimalRefusal::kOutOfRange};
  }
  return value;
}

}  // namespace text
