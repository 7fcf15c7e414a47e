/*
 * Checks progressText, the running line of requests sent and devices found, which names the round
 * only when more than one round is planned, and doneText, the closing line, which adds hosts,
 * links and rounds only when they are nonzero, present or more than one. The time is rounded to
 * tenths of a second, so 1549 ms shows 1.5 s and 1550 ms shows 1.6 s, and with no device answering
 * the line is empty.
 */
#include "discover/views/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace discover {
namespace {

using std::chrono::milliseconds;

TEST(DiscoverProgress, TellsRequestsAndDevicesAndRoundsWhenThereAreSeveral) {
  // The fields, judged from the texts, are round, rounds, requests sent, requests planned and
  // devices.
  EXPECT_EQ(progressText({1, 1, 1234, 65534, 12}), "requests sent: 1234 of 65534, devices: 12");
  EXPECT_EQ(progressText({2, 3, 0, 254, 0}), "round 2 of 3: requests sent: 0 of 254, devices: 0");
}

TEST(DiscoverProgress, ClosingLineCountsDevicesHostsLinksRoundsAndTime) {
  const struct {
    RunDone done;
    std::string text;
  } cases[] = {
      {{3, 0, {"eth0"}, 1, milliseconds(1502)}, "3 devices answered on eth0 in 1.5 s"},
      {{1, 0, {"eth0", "wlan0"}, 1, milliseconds(1549)},
       "1 device answered on eth0, wlan0 in 1.5 s"},
      {{1, 0, {}, 1, milliseconds(1550)}, "1 device answered in 1.6 s"},
      {{12, 254, {}, 1, milliseconds(4230)}, "12 devices answered of 254 hosts asked in 4.2 s"},
      {{1, 1, {}, 3, milliseconds(61'960)},
       "1 device answered of 1 host asked in 62.0 s (3 rounds)"},
      // Nobody answered: that is said by a line of its own.
      {{0, 254, {}, 1, milliseconds(1500)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(doneText(c.done), c.text);
  }
}

}  // namespace
}  // namespace discover
