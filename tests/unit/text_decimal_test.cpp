/*
 * Checks that readDecimal turns plain ASCII digits into an unsigned 64-bit value under a
 * DecimalRules set, and names the reason for each text it refuses. Each case gives the text and
 * rules with either the value expected or the DecimalRefusal expected. The loop first asserts
 * which of the two the DecimalRead holds, so a case of the wrong kind stops the test before its
 * value or error is read.
 */
#include "text/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace text {
namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
constexpr DecimalRules kAny{};
// Caps at 32 and refuses leading zeros, yet takes "0" itself: a lone zero is not a leading zero,
// while "00" and "08" are refused.
constexpr DecimalRules kPrefix{.max = 32, .refuseLeadingZeros = true};
// Both ends are inclusive, and leading zeros are allowed here, so "000065535" reads as 65535.
constexpr DecimalRules kPort{.min = 1, .max = 65535};

// Zeros in front never count toward overflow: a long run of zeros followed by the largest value
// still reads as kLargest.
TEST(ReadDecimal, TakesDigitsAndNamesEachRefusal) {
  const struct {
    std::string_view text;
    DecimalRules rules;
    std::optional<std::uint64_t> value;
    DecimalRefusal refusal;  // when there is no value
  } cases[] = {
      {"0", kAny, 0, {}},
      {"7", kAny, 7, {}},
      {"18446744073709551615", kAny, kLargest, {}},
      {"000000000000000000000000018446744073709551615", kAny, kLargest, {}},
      {"", kAny, std::nullopt, DecimalRefusal::kEmpty},
      {"+1", kAny, std::nullopt, DecimalRefusal::kSign},
      {"-0", kAny, std::nullopt, DecimalRefusal::kSign},
      {"-", kAny, std::nullopt, DecimalRefusal::kSign},
      {" 1", kAny, std::nullopt, DecimalRefusal::kNotDigit},
      {"1 ", kAny, std::nullopt, DecimalRefusal::kNotDigit},
      {"1\n", kAny, std::nullopt, DecimalRefusal::kNotDigit},
      {"0x10", kAny, std::nullopt, DecimalRefusal::kNotDigit},
      {"1_000", kAny, std::nullopt, DecimalRefusal::kNotDigit},
      {"1.5", kAny, std::nullopt, DecimalRefusal::kNotDigit},
      {"\xd9\xa1", kAny, std::nullopt, DecimalRefusal::kNotDigit},  // ARABIC-INDIC DIGIT ONE
      {"18446744073709551616", kAny, std::nullopt, DecimalRefusal::kOverflow},
      {"99999999999999999999999", kAny, std::nullopt, DecimalRefusal::kOverflow},
      // Leading zeros, taken or refused by the rules.
      {"08", kAny, 8, {}},
      {"0", kPrefix, 0, {}},
      {"32", kPrefix, 32, {}},
      {"08", kPrefix, std::nullopt, DecimalRefusal::kLeadingZero},
      {"00", kPrefix, std::nullopt, DecimalRefusal::kLeadingZero},
      {"33", kPrefix, std::nullopt, DecimalRefusal::kOutOfRange},
      {"-1", kPrefix, std::nullopt, DecimalRefusal::kSign},
      // A range's both ends are inside it.
      {"1", kPort, 1, {}},
      {"65535", kPort, 65535, {}},
      {"0", kPort, std::nullopt, DecimalRefusal::kOutOfRange},
      {"65536", kPort, std::nullopt, DecimalRefusal::kOutOfRange},
      {"000065535", kPort, 65535, {}},
  };
  for (const auto& c : cases) {
    const DecimalRead read = readDecimal(c.text, c.rules);
    if (c.value) {
      ASSERT_TRUE(read) << c.text;
      EXPECT_EQ(*read, *c.value) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.refusal) << c.text;
    }
  }
}

}  // namespace
}  // namespace text
