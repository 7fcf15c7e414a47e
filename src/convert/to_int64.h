#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace convert {

// A signed integer of the machine's word width. It has a type of its own
// because on LP64 systems std::intptr_t and std::int64_t are the same type.
struct MachineWord {
  std::intptr_t value;
};

// Stands for any kind of value that the conversion does not know; it gives 0.
struct OtherKind {};

using ByteSequence = std::vector<std::byte>;

// A value whose kind is only known at run time, or no value at all.
using TaggedValue = std::variant<std::monostate, std::int64_t, std::string, MachineWord,
                                 std::int8_t, float, double, bool, ByteSequence, OtherKind>;

// The value of a conversion that can fail, or the message of the fatal error
// that ToInt64 ends the program with.
using Int64Conversion = base::Result<std::int64_t, std::string>;

// Text: empty gives 0; "undefined" in any letter case (simple Unicode
// lower-casing) gives 0; otherwise the text without surrounding white space
// must be a signed decimal 64-bit integer. The error message is the text as
// given followed directly by the parse error description.
Int64Conversion textToInt64(std::string_view text);

// Bytes: taken as text without trimming and parsed as a signed decimal
// integer of machine-word width; an empty sequence is a syntax error. The
// error message is the parse error description alone.
Int64Conversion bytesToInt64(std::span<const std::byte> bytes);

// Truncates toward zero; values beyond the 64-bit range give the nearer limit
// and NaN gives 0.
std::int64_t floatingToInt64(double value);

// Converts any tagged value to a signed 64-bit integer. Text or bytes that do
// not hold a usable number end the program with a fatal error (exit status 2).
std::int64_t ToInt64(const TaggedValue& value);

}  // namespace convert
