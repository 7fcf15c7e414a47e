// Fuzz target: the conversions behind ToInt64 that read outside input, up to
// but not including the fatal exit: text (the port option's path), bytes, and
// the floating-point truncation. Each result is checked against a reference
// built on std::from_chars.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "convert/to_int64.h"
#include "fuzz_check.h"
#include "text/utf8.h"

namespace {

using fuzz::endsWith;
using fuzz::require;
using fuzz::startsWith;

// What the conversion should give, worked out apart from it: syntaxOk holds when the text after at
// most one leading sign is all ASCII digits, and fits holds only then, when from_chars also reads
// it into 64 bits without error; "+9223372036854775808" has good syntax but does not fit.
struct Reference {
  bool syntaxOk = false;  // an optional sign, then one or more ASCII digits
  bool fits = false;      // ... and the value is a signed 64-bit integer
  std::int64_t value = 0;
};

// The sign is stripped only to test the syntax; the value is read with its '-' kept, so
// "-9223372036854775808", the int64 minimum, fits while its positive twin is out of range.
Reference referenceParse(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  Reference reference;
  reference.syntaxOk = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
  if (reference.syntaxOk) {
    // from_chars takes a '-' but no '+'.
    const std::string_view numeric = text.front() == '+' ? text.substr(1) : text;
    const auto parsed =
        std::from_chars(numeric.data(), numeric.data() + numeric.size(), reference.value);
    reference.fits = parsed.ec == std::errc{};
  }
  return reference;
}

std::span<const std::byte> bytesOf(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Steps through the text by the width decodeFirstCodePoint reports, so a multibyte letter counts
// once; used below to tell a nine-letter word from other texts.
std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < text.size(); ++count) {
    offset += text::decodeFirstCodePoint(text.substr(offset)).width;
  }
  return count;
}

// Acceptance must match the reference exactly; on refusal a well-formed number can only have been
// too large, while malformed bytes may carry either reason.
void checkBytes(std::string_view text) {
  const convert::Int64Conversion result = convert::bytesToInt64(bytesOf(text));
  const Reference reference = referenceParse(text);
  require(result.has_value() == (reference.syntaxOk && reference.fits),
          "bytes are accepted exactly when they are a signed decimal that fits");
  if (result) {
    require(*result == reference.value, "bytes give the reference value");
    return;
  }
  const std::string& error = result.error();
  require(startsWith(error, "ParseInt: parsing \""), "the description names the parse");
  if (reference.syntaxOk) {
    require(endsWith(error, "\": value out of range"), "a number too large is out of range");
  } else {
    require(endsWith(error, "\": invalid syntax") || endsWith(error, "\": value out of range"),
            "the description ends with its reason");
  }
  require(error.find('\n') == std::string::npos, "the description is one line");
}

// For all-ASCII input, trimWhiteSpace must agree with a hand trim of the six ASCII space
// characters; for any input the trimmed view must stay inside the given text. The result is then
// compared with bytesToInt64 of that trimmed view, so " 42\n" must give 42.
void checkText(std::string_view text) {
  const convert::Int64Conversion result = convert::textToInt64(text);
  const std::string_view trimmed = text::trimWhiteSpace(text);
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isAsciiSpace(text[first])) {
      ++first;
    }
    while (last > first && isAsciiSpace(text[last - 1])) {
      --last;
    }
    require(trimmed == text.substr(first, last - first), "ASCII text loses its ASCII white space");
  }
  require(
      trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size(),
      "the trimmed text lies within the text");

  // Apart from the empty text and the word undefined, text converts as its
  // trimmed bytes do, and a failure puts the text as given in front.
  const convert::Int64Conversion asBytes = convert::bytesToInt64(bytesOf(trimmed));
  // The error is the untrimmed text followed by the bytes error, so " x" fails with " x" directly
  // followed by the description.
  if (!result) {
    require(!asBytes, "text is refused only when its trimmed form is");
    require(result.error() == std::string(text) + asBytes.error(),
            "the message is the text as given, then the description");
    return;
  }
  if (asBytes) {
    require(*result == *asBytes, "text gives the value of its trimmed form");
  } else {
    // The nine is counted on the untrimmed text, in code points rather than bytes.
    require(*result == 0, "the empty text and the word undefined give 0");
    require(text.empty() || codePointCount(text) == 9,
            "only the empty text or nine letters give 0");
  }
}

// Reads a double from the first eight bytes, else a float from the first four widened to double,
// else uses 0.
void checkFloating(const std::uint8_t* data, std::size_t size) {
  double value = 0;
  if (size >= sizeof(double)) {
    std::memcpy(&value, data, sizeof(double));
  } else if (size >= sizeof(float)) {
    float single = 0;
    std::memcpy(&single, data, sizeof(float));
    value = single;
  }
  const std::int64_t result = convert::floatingToInt64(value);
  // 2^63 is exact as a double and one past the int64 maximum, which a double cannot hold, so the
  // saturation tests compare against it; -2^63 is exactly the minimum.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) {
    require(result == 0, "NaN gives 0");
  } else if (value >= kTwoTo63) {
    require(result == std::numeric_limits<std::int64_t>::max(), "large values give the maximum");
  } else if (value <= -kTwoTo63) {
    require(result == std::numeric_limits<std::int64_t>::min(), "small values give the minimum");
  } else {
    // Truncation goes toward zero: -2.9 must give -2 and 2.9 must give 2.
    require(std::trunc(value) == static_cast<double>(result), "other values are truncated");
  }
}

}  // namespace

// Each input is checked three ways: as raw bytes, as text with trimming, and through its leading
// bytes as a floating-point value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkBytes(text);
  checkText(text);
  checkFloating(data, size);
  return 0;
}
