#include "discover/hearing/owed_answers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace discover {
namespace {

using std::chrono::milliseconds;
using Clock = OwedAnswers::Clock;

const Clock::time_point kStart{};

Clock::time_point at(int ms) {
  return kStart + milliseconds(ms);
}

// Three requests reach a device on three links: it answers at 0.5, 1.0 and
// 1.5 s, and is awaited after each answer but the last. A device that
// heard one of them owes more as far as anyone can tell.
TEST(DiscoverOwedAnswers, AnswersAreAwaitedWhileADeviceMayOweMore) {
  OwedAnswers owed;
  owed.start(3);
  EXPECT_EQ(owed.awaitedUntil(), std::nullopt);
  owed.heard("device A", at(500));
  EXPECT_EQ(owed.awaitedUntil(), at(500) + kNextAnswer);
  owed.heard("device B", at(510));
  owed.heard("device A", at(1000));
  EXPECT_EQ(owed.awaitedUntil(), at(1000) + kNextAnswer);
  owed.heard("device A", at(1500));  // its last
  EXPECT_EQ(owed.awaitedUntil(), at(1000) + kNextAnswer);
  EXPECT_EQ(owed.latest(at(2000)), at(2000) + 2 * kNextAnswer);

  // A new round forgets the last.
  owed.start(3);
  EXPECT_EQ(owed.awaitedUntil(), std::nullopt);
  owed.heard("device A", at(3000));
  EXPECT_EQ(owed.awaitedUntil(), at(3000) + kNextAnswer);
}

// With one request per device, nothing more can come.
TEST(DiscoverOwedAnswers, OneRequestPerDeviceOwesNothing) {
  for (const std::uint64_t requests : {0, 1}) {
    OwedAnswers owed;
    owed.start(requests);
    owed.heard("device A", at(500));
    EXPECT_EQ(owed.awaitedUntil(), std::nullopt);
    EXPECT_EQ(owed.latest(at(2000)), at(2000));
  }
}

}  // namespace
}  // namespace discover
