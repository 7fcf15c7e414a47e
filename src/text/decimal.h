#pragma once

// The one reader of the unsigned decimal numbers the client takes in: option
// values, prefix lengths, sizes, the numbers inside an answer. Only ASCII
// digits are taken; whatever else a caller allows around the number (a unit,
// a fraction) it cuts off before. Signed numbers with their looser rules are
// the service's port conversion's own (convert/parse_int.h).

#include <cstdint>
#include <limits>
#include <string_view>

#include "base/result.h"

namespace text {

// Why a text is not a number the caller takes, in the order they are checked.
enum class DecimalRefusal {
  kEmpty,        // no characters at all
  kSign,         // begins with '+' or '-': no number here carries a sign
  kNotDigit,     // holds a character other than 0 to 9
  kLeadingZero,  // a '0' followed by more digits, where the caller refuses it
  kOverflow,     // more than 64 unsigned bits
  kOutOfRange,   // below `min` or above `max`
};

struct DecimalRules {
  std::uint64_t min = 0;
  std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // "0" itself is always a number; "007" is one only where zeros may lead.
  bool refuseLeadingZeros = false;
};

using DecimalRead = base::Result<std::uint64_t, DecimalRefusal>;

// The value of `text`, which must be one or more ASCII digits and nothing
// else, within rules.min to rules.max.
DecimalRead readDecimal(std::string_view text, DecimalRules rules = {});

// Whether `text` is nothing but ASCII digits (true for the empty text).
bool allDecimalDigits(std::string_view text);

}  // namespace text
