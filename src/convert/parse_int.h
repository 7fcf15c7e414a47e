#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace convert {

enum class IntParseError { kInvalidSyntax, kOutOfRange };

using IntParseResult = base::Result<std::int64_t, IntParseError>;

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
