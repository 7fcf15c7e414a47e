/*
 * Converts values whose kind is known only at run time to int64. ToInt64 dispatches on the
 * variant's alternative to an int64From overload. Text and bytes go through parseDecimalInt with a
 * message prefix, and a failed parse becomes a fatal error through requireValue. Floating values
 * are clamped by floatingToInt64, and kinds without a number give 0.
 */
#include "convert/to_int64.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "convert/parse_int.h"
#include "platform/fatal.h"
#include "text/utf8.h"

namespace convert {
namespace {

using text::DecodedCodePoint;
using text::decodeFirstCodePoint;

// Whether the text reads "undefined" after simple Unicode lower-casing of
// every code point. Malformed bytes decode as U+FFFD and so never match.
bool isUndefinedInAnyCase(std::string_view text) {
  constexpr std::u32string_view kWord = U"undefined";
  std::size_t matched = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const DecodedCodePoint decoded = decodeFirstCodePoint(text.substr(offset));
    // Stops at the first code point past the ninth or the first that does not match: "UNDEFINED"
    // matches, "undefinedx" fails on its tenth code point, and "undef" fails at the end because
    // matched is only 5.
    if (matched == kWord.size() ||
        text::simpleLowerCaseForAsciiWords(decoded.codePoint) != kWord[matched]) {
      return false;
    }
    ++matched;
    offset += decoded.width;
  }
  return matched == kWord.size();
}

Int64Conversion parseWithMessagePrefix(std::string_view text, int bitSize,
                                       std::string_view messagePrefix) {
  const IntParseResult parsed = parseDecimalInt(text, bitSize);
  if (parsed) {
    return *parsed;
  }
  // The prefix and the description are joined with nothing between them, so textToInt64 on " 12x"
  // yields ` 12xParseInt: parsing "12x": invalid syntax`.
  std::string message{messagePrefix};
  message.append(describeIntParseError(text, parsed.error()));
  return base::Failed{std::move(message)};
}

std::int64_t requireValue(const Int64Conversion& conversion) {
  if (!conversion) {
    platform::fatalError(conversion.error());
  }
  return *conversion;
}

// The bit count of std::uintptr_t, for example 64 on a 64-bit target, so byte input is
// range-checked at the machine word's width.
constexpr int kMachineWordBits = std::numeric_limits<std::uintptr_t>::digits;

std::int64_t int64From(std::monostate) {
  return 0;
}
std::int64_t int64From(std::int64_t value) {
  return value;
}
std::int64_t int64From(const std::string& text) {
  return requireValue(textToInt64(text));
}
std::int64_t int64From(MachineWord word) {
  return word.value;
}
std::int64_t int64From(std::int8_t value) {
  return value;
}
std::int64_t int64From(float value) {
  return floatingToInt64(value);
}
std::int64_t int64From(double value) {
  return floatingToInt64(value);
}
std::int64_t int64From(bool value) {
  return value ? 1 : 0;
}
std::int64_t int64From(const ByteSequence& bytes) {
  return requireValue(bytesToInt64(bytes));
}
std::int64_t int64From(OtherKind) {
  return 0;
}

}  // namespace

Int64Conversion textToInt64(std::string_view text) {
  if (text.empty() || isUndefinedInAnyCase(text)) {
    return 0;
  }
  // The text is trimmed before parsing but the untrimmed text is the prefix, so the message shows
  // exactly what was given.
  return parseWithMessagePrefix(text::trimWhiteSpace(text), 64, text);
}

Int64Conversion bytesToInt64(std::span<const std::byte> bytes) {
  const std::string_view text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  return parseWithMessagePrefix(text, kMachineWordBits, {});
}

std::int64_t floatingToInt64(double value) {
  // 2^63 is exactly representable; every double below it and above -2^63
  // truncates to a value in range, so the cast below is well defined.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= kTwoTo63) {
    return std::numeric_limits<std::int64_t>::max();
  }
  // -2^63 is itself the minimum, so returning it here matches what the cast would give; infinities
  // land in this branch or the one above, while -3.7 reaches the cast and becomes -3.
  if (value <= -kTwoTo63) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(value);
}

std::int64_t ToInt64(const TaggedValue& value) {
  // The overload is chosen by the type of the held alternative; a float payload reaches
  // floatingToInt64 by promotion to double.
  return std::visit([](const auto& payload) { return int64From(payload); }, value);
}

}  // namespace convert
