#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace convert {

enum class IntParseError { none, invalidSyntax, outOfRange };

struct IntParseResult {
  std::int64_t value = 0;
  IntParseError error = IntParseError::none;
};

// Parses a signed decimal integer that must fit in `bitSize` bits (1 to 64):
// at most one leading '+' or '-', then one or more ASCII digits and nothing
// else. The text is read from left to right with the digits gathered into an
// unsigned 64-bit magnitude: the first character that is not a digit is a
// syntax error, a magnitude that overflows 64 unsigned bits is out of range at
// once, and a magnitude beyond the signed range is out of range once the whole
// text has been read.
IntParseResult parseDecimalInt(std::string_view text, int bitSize);

// The one-line description of a failed parse of `text`, for example
// ParseInt: parsing "12x": invalid syntax
std::string describeIntParseError(std::string_view text, IntParseError error);

}  // namespace convert
