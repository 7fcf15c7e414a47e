/*
 * Checks the parsers behind discover's command line: durations, ports, true/false switches,
 * bounded counts and buffer sizes. Each table first gives accepted texts with their values, then
 * rejected texts with nullopt, so the edges of each range sit next to each other.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discover/command_line/command_line.h"
#include "discover/command_line/duration.h"

namespace discover {
namespace {

using std::chrono::milliseconds;

TEST(DiscoverDuration, ReadsSecondsAndMilliseconds) {
  // Results are cut down to whole milliseconds and never rounded up: "1.9999s" gives 1999 and
  // "1.5ms" gives 1, while anything that cuts down to 0 ms, such as "0.0009", "0.5ms" or
  // "0.0000001h", is refused.
  const struct {
    std::string_view text;
    // nullopt marks a refused text; the range ends at exactly one hour in every unit, so
    // "3600000ms", "60m" and "1h" pass while "3600.001", "61m" and "1.5h" fail.
    std::optional<milliseconds> expected;
  } cases[] = {
      {"1.5s", milliseconds(1500)},
      {"500ms", milliseconds(500)},
      {"2", milliseconds(2000)},
      {"0.25", milliseconds(250)},
      {".5s", milliseconds(500)},
      {"0.001", milliseconds(1)},
      {"1.9999s", milliseconds(1999)},
      {"1.5ms", milliseconds(1)},
      {"0.12345678901234567890s", milliseconds(123)},
      {"3600s", milliseconds(3'600'000)},
      {"3600000ms", milliseconds(3'600'000)},
      {"1m", milliseconds(60'000)},
      {"1.5m", milliseconds(90'000)},
      {"60m", milliseconds(3'600'000)},
      {"1h", milliseconds(3'600'000)},
      {"0.5h", milliseconds(1'800'000)},
      {"0.0000001h", std::nullopt},
      // Exact to the millisecond in every unit: 0.016666667 minutes are
      // 1000.00002 ms, 0.000277778 hours 1000.0008 ms.
      {"0.016666667m", milliseconds(1000)},
      {"0.016666666m", milliseconds(999)},
      {"0.000277778h", milliseconds(1000)},
      // Leading zeros are no part of the value.
      {"0000000001s", milliseconds(1000)},
      {"00000000000000000003600000ms", milliseconds(3'600'000)},
      {"0000000000.5", milliseconds(500)},

      {"", std::nullopt},
      {"s", std::nullopt},
      {"ms", std::nullopt},
      {".", std::nullopt},
      {"1.", std::nullopt},
      {"1..5", std::nullopt},
      {"0", std::nullopt},
      {"0.0009", std::nullopt},
      {"0.5ms", std::nullopt},
      {"3600.001", std::nullopt},
      {"999999999999s", std::nullopt},
      {"00000000003600.001", std::nullopt},
      {"-1s", std::nullopt},
      {"+1s", std::nullopt},
      {" 1s", std::nullopt},
      {"1s ", std::nullopt},
      {"1e3ms", std::nullopt},
      {"1sms", std::nullopt},
      {"1hm", std::nullopt},
      {"1M", std::nullopt},
      {"1.5h", std::nullopt},
      {"61m", std::nullopt},
      {"inf", std::nullopt},
  };
  for (const auto& c : cases) {
    // The input is the trace label, so a failing case names its text.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDuration(c.text), c.expected);
  }
}

TEST(DiscoverCommandLine, ReadsPortsAndSwitches) {
  EXPECT_EQ(parsePort("9981"), 9981);
  EXPECT_EQ(parsePort("1"), 1);
  EXPECT_EQ(parsePort("65535"), 65535);
  // Ports are 1 to 65535 in plain decimal digits only; signs, spaces, trailing letters and a hex
  // prefix are refused.
  for (std::string_view bad : {"", "0", "65536", "-1", "+1", " 1", "1 ", "99x", "0x10"}) {
    EXPECT_EQ(parsePort(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parseSwitch("true"), true);
  EXPECT_EQ(parseSwitch("false"), false);
  // Only the lowercase words true and false count; other truthy spellings are refused.
  for (std::string_view bad : {"", "yes", "1", "TRUE"}) {
    EXPECT_EQ(parseSwitch(bad), std::nullopt) << bad;
  }
}

TEST(DiscoverCommandLine, ReadsCountsAndBufferSizes) {
  EXPECT_EQ(parseCount("1", 100), 1u);
  EXPECT_EQ(parseCount("100", 100), 100u);
  // The second argument is the largest count allowed; 4294967296, one past the largest 32-bit
  // value, is refused as well.
  for (std::string_view bad : {"", "0", "101", "-1", "+1", "1.5", " 1", "4294967296"}) {
    EXPECT_EQ(parseCount(bad, 100), std::nullopt) << bad;
  }
  // Sizes are plain bytes or a case-sensitive KiB or MiB suffix, from 4096 bytes up to 1024 MiB
  // inclusive; huge numbers, with a suffix or without, are refused, as are fractions and inner
  // spaces.
  const struct {
    std::string_view text;
    std::optional<std::int64_t> bytes;
  } sizes[] = {
      {"8MiB", 8 << 20},
      {"512KiB", 512 << 10},
      {"65536", 65536},
      {"4096", 4096},
      {"4KiB", 4096},
      {"1024MiB", std::int64_t{1} << 30},
      {"4095", std::nullopt},
      {"1025MiB", std::nullopt},
      {"9999999999MiB", std::nullopt},
      {"99999999999", std::nullopt},
      {"", std::nullopt},
      {"MiB", std::nullopt},
      {"8M", std::nullopt},
      {"8mib", std::nullopt},
      {"-8MiB", std::nullopt},
      {"8 MiB", std::nullopt},
      {"1.5MiB", std::nullopt},
  };
  for (const auto& c : sizes) {
    EXPECT_EQ(parseBufferSize(c.text), c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace discover
