/*
 * Checks the conversions to a signed 64-bit integer. textToInt64 trims ASCII and Unicode
 * White_Space characters, takes any casing of "undefined" as 0, then parses an optional sign and
 * decimal digits, reporting failure as a message string. bytesToInt64 parses the bytes as they are
 * and reports the description alone. floatingToInt64 truncates toward zero, saturates at the int64
 * limits and maps NaN to 0. ToInt64 picks the conversion by the kind held in a TaggedValue; on
 * text or bytes it cannot use, it ends the program with exit code 2 after printing "panic: " and
 * the message.
 */
#include "convert/to_int64.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "text/escape.h"

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Copies each char unchanged into a std::byte, so non-ASCII bytes such as 0xFF reach bytesToInt64
// as they are.
convert::ByteSequence bytesOf(std::string_view text) {
  convert::ByteSequence bytes;
  for (const char c : text) {
    bytes.push_back(static_cast<std::byte>(c));
  }
  return bytes;
}

struct TextCase {
  std::string text;
  std::int64_t expected;
};

TEST(TextToInt64, AcceptsUsableText) {
  const std::vector<TextCase> cases = {
      {"", 0},
      {"0", 0},
      {"9981", 9981},
      {"+7", 7},
      {"-7", -7},
      {"-0", 0},
      {"00042", 42},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {" 9981 ", 9981},
      {"\t\n\v\f\r 12\r\n", 12},
      // Every non-ASCII White_Space character is trimmed on either side.
      {"\u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005 8", 8},
      {"8\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000", 8},
      {"undefined", 0},
      {"UNDEFINED", 0},
      {"UnDeFiNeD", 0},
      {"undef\u0130ned", 0},  // capital I with dot above lower-cases to i
      {"UNDEF\u0130NED", 0},
  };
  for (const TextCase& c : cases) {
    const convert::Int64Conversion result = convert::textToInt64(c.text);
    // On failure the error message is printed after the quoted text, so the reason shows in the
    // test output.
    ASSERT_TRUE(result) << text::quoteText(c.text) << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << text::quoteText(c.text);
  }
}

struct TextFailureCase {
  std::string text;
  std::string expectedMessage;
};

// The magnitude is gathered in 64 unsigned bits and checked for overflow at each digit. Twenty
// nines pass 2^64 and are out of range before the trailing letter is seen, while nineteen nines
// fit and reach the letter. 18446744073709551615 fits the magnitude but not int64, so it is out of
// range.
TEST(TextToInt64, RejectsUnusableTextWithOriginalTextBeforeDescription) {
  const std::string nines19(19, '9');
  const std::string nines20(20, '9');
  const std::vector<TextFailureCase> cases = {
      // Not recognised as the word when surrounded by spaces, then trimmed.
      {" undefined", " undefinedParseInt: parsing \"undefined\": invalid syntax"},
      {"undefined ", "undefined ParseInt: parsing \"undefined\": invalid syntax"},
      {"undefine", "undefineParseInt: parsing \"undefine\": invalid syntax"},
      {"undefinedd", "undefineddParseInt: parsing \"undefinedd\": invalid syntax"},
      // An overlong encoding of 'i' is malformed, not a letter.
      {"undef\xc1\xa9ned",
       "undef\xc1\xa9nedParseInt: parsing \"undef\\xc1\\xa9ned\": invalid syntax"},
      {" 12x ", " 12x ParseInt: parsing \"12x\": invalid syntax"},
      {"1_000", "1_000ParseInt: parsing \"1_000\": invalid syntax"},
      {"0x10", "0x10ParseInt: parsing \"0x10\": invalid syntax"},
      {"1 2", "1 2ParseInt: parsing \"1 2\": invalid syntax"},
      {"+", "+ParseInt: parsing \"+\": invalid syntax"},
      {"-", "-ParseInt: parsing \"-\": invalid syntax"},
      {"+-1", "+-1ParseInt: parsing \"+-1\": invalid syntax"},
      {"--1", "--1ParseInt: parsing \"--1\": invalid syntax"},
      {"1.0", "1.0ParseInt: parsing \"1.0\": invalid syntax"},
      {" \t ", " \t ParseInt: parsing \"\": invalid syntax"},
      // Zero-width space and byte order mark are not white space.
      {"\u200b5", "\u200b5ParseInt: parsing \"\\u200b5\": invalid syntax"},
      {"5\ufeff", "5\ufeffParseInt: parsing \"5\\ufeff\": invalid syntax"},
      {"9223372036854775808",
       "9223372036854775808ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809",
       "-9223372036854775809ParseInt: parsing \"-9223372036854775809\": value out of range"},
      // The unsigned magnitude overflows before the letter is reached...
      {nines20 + "a", nines20 + "aParseInt: parsing \"" + nines20 + "a\": value out of range"},
      {"18446744073709551616x",
       "18446744073709551616xParseInt: parsing \"18446744073709551616x\": value out of range"},
      // ...but a magnitude that still fits 64 unsigned bits reaches it.
      {nines19 + "a", nines19 + "aParseInt: parsing \"" + nines19 + "a\": invalid syntax"},
      {"18446744073709551615x",
       "18446744073709551615xParseInt: parsing \"18446744073709551615x\": invalid syntax"},
      {"18446744073709551615",
       "18446744073709551615ParseInt: parsing \"18446744073709551615\": value out of range"},
  };
  for (const TextFailureCase& c : cases) {
    const convert::Int64Conversion result = convert::textToInt64(c.text);
    ASSERT_FALSE(result) << text::quoteText(c.text);
    EXPECT_EQ(result.error(), c.expectedMessage);
  }
}

TEST(BytesToInt64, ParsesWithoutTrimmingAndReportsDescriptionAlone) {
  const std::vector<TextCase> accepted = {
      {"42", 42},
      {"+42", 42},
      {"-9223372036854775808", kMin},
      {"9223372036854775807", kMax},
  };
  for (const TextCase& c : accepted) {
    const convert::Int64Conversion result = convert::bytesToInt64(bytesOf(c.text));
    ASSERT_TRUE(result) << c.text << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.text;
  }

  // Bytes are neither trimmed nor checked for "undefined", so " 42", "42\n" and "undefined" fail,
  // and the empty sequence fails where the empty text gives 0.
  const std::vector<TextFailureCase> rejected = {
      {"", "ParseInt: parsing \"\": invalid syntax"},
      {" 42", "ParseInt: parsing \" 42\": invalid syntax"},
      {"42\n", "ParseInt: parsing \"42\\n\": invalid syntax"},
      {"undefined", "ParseInt: parsing \"undefined\": invalid syntax"},
      {"9223372036854775808", "ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"\xff", "ParseInt: parsing \"\\xff\": invalid syntax"},
  };
  for (const TextFailureCase& c : rejected) {
    const convert::Int64Conversion result = convert::bytesToInt64(bytesOf(c.text));
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.expectedMessage);
  }
}

TEST(FloatingToInt64, TruncatesTowardZeroAndSaturates) {
  // 9223372036854775808.0 is 2^63, one past the int64 maximum, so it saturates to kMax; -2^63 is
  // exactly kMin, and NaN gives 0.
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {2.9, 2},
      {-2.9, -2},
      {0.5, 0},
      {-0.5, 0},
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
      {9223372036854775808.0, kMax},
      {1e300, kMax},
      {std::numeric_limits<double>::infinity(), kMax},
      {-9223372036854775808.0, kMin},
      {-1e300, kMin},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(convert::floatingToInt64(input), expected) << input;
  }
}

struct KindCase {
  const char* description;
  convert::TaggedValue value;
  std::int64_t expected;
};

TEST(ToInt64, ConvertsEveryKind) {
  // Text goes through textToInt64 and so is trimmed, and bytes go through bytesToInt64. bool gives
  // 1 or 0, int8 keeps its sign, and float truncates toward zero and saturates. Both no value and
  // OtherKind give 0.
  const std::vector<KindCase> cases = {
      {"no value", convert::TaggedValue{}, 0},
      {"int64 max", std::int64_t{kMax}, kMax},
      {"int64 min", std::int64_t{kMin}, kMin},
      {"text", std::string{" -12 "}, -12},
      {"empty text", std::string{}, 0},
      {"undefined text", std::string{"Undefined"}, 0},
      {"machine word", convert::MachineWord{-5}, -5},
      {"int8 negative", std::int8_t{-128}, -128},
      {"int8 positive", std::int8_t{127}, 127},
      {"float", 2.9f, 2},
      {"float NaN", std::numeric_limits<float>::quiet_NaN(), 0},
      {"float huge", -1e30f, kMin},
      {"double", -2.9, -2},
      {"true", true, 1},
      {"false", false, 0},
      {"bytes", bytesOf("-77"), -77},
      {"other kind", convert::OtherKind{}, 0},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(convert::ToInt64(c.value), c.expected) << c.description;
  }
}

// EXPECT_EXIT runs the call in a child process and expects exit code 2 and a panic line on stderr;
// the untrimmed " 99x" puts two spaces after "panic:".
TEST(ToInt64DeathTest, UnusableTextEndsTheProgramWithTheUntrimmedTextFirst) {
  EXPECT_EXIT(convert::ToInt64(std::string{" 99x"}), testing::ExitedWithCode(2),
              "^panic:  99xParseInt: parsing \"99x\": invalid syntax\n");
  EXPECT_EXIT(convert::ToInt64(std::string{" undefined"}), testing::ExitedWithCode(2),
              "^panic:  undefinedParseInt: parsing \"undefined\": invalid syntax\n");
}

// For bytes the panic line carries the description alone, with no input text before it.
TEST(ToInt64DeathTest, UnusableBytesEndTheProgramWithTheDescriptionAlone) {
  EXPECT_EXIT(convert::ToInt64(convert::ByteSequence{}), testing::ExitedWithCode(2),
              "^panic: ParseInt: parsing \"\": invalid syntax\n");
  EXPECT_EXIT(convert::ToInt64(bytesOf("99999999999999999999")), testing::ExitedWithCode(2),
              "^panic: ParseInt: parsing \"99999999999999999999\": value out of range\n");
}

}  // namespace
