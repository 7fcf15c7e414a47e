#include "service/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "service/reply_sender.h"

namespace service {
namespace {

using platform::SocketAddress;

SocketAddress v4Sender() {
  return {platform::ipv4Address(192, 0, 2, 9), 40000};
}
SocketAddress v6Sender() {
  return {platform::ipv6Address({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}),
          40001};
}
SocketAddress linkLocalSender(const char* zone = "eth0") {
  SocketAddress sender{
      platform::ipv6Address({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 7), 40002};
  std::copy_n(zone, std::min(std::strlen(zone), sender.ip.zoneName.size() - 1),
              sender.ip.zoneName.data());
  return sender;
}

const std::string kV4 = "<192.0.2.9:40000> ";
const std::string kV6 = "<[2001:db8::2]:40001> ";
const std::string kLinkLocal = "<[fe80::2%eth0]:40002> ";
const std::string kRequest = "Tesmivar seek";
const std::string k1024 = std::string(1000, 'a') + std::string(24, '\n');
const std::string k2000 = std::string(1024, 'b') + std::string(976, 'c');
const std::string kReadFailure = "read udp [::]:9981: recvfrom: cannot allocate memory";

// One datagram of a test batch, or a failed receive when `failure` is set.
struct Input {
  std::string bytes;
  std::optional<SocketAddress> from;
  std::string failure;
  std::optional<RealTime> arrivedAt = std::nullopt;
};

using std::chrono::milliseconds;
using std::chrono::seconds;

// A batch planned at an hour past the epoch, on a clock without a step for
// that hour.
const RealTime kNow = RealTime(std::chrono::hours(1));
const QueueClock kSteadyClock{kNow, std::chrono::hours(1)};

Input from(const SocketAddress& sender, const std::string& bytes) {
  return {bytes, sender, {}};
}

// A write to standard output that blocks for `duration` (a reader that
// pauses), and how long the real-time clock has then run without a step
// (unset: no step meanwhile).
struct BlockedWrite {
  std::chrono::nanoseconds duration{0};
  std::optional<std::chrono::nanoseconds> withoutStep = std::nullopt;
};

// What handling a batch does, in order: "out:<bytes written>" and
// "reply:<requester>". The batch is planned at `clock`; the clocks then move
// only as the batch is run: by half a second for each reply and by what the
// writes in `blocked` take, one entry per write in order.
std::vector<std::string> handle(const std::vector<Input>& inputs,
                                const QueueClock& clock = kSteadyClock,
                                const std::vector<BlockedWrite>& blocked = {}) {
  std::vector<Arrival> arrivals;
  for (const Input& input : inputs) {
    arrivals.push_back(
        Arrival{std::as_bytes(std::span(input.bytes)), input.from, input.failure, input.arrivedAt});
  }
  // Exactly the room the loop gives, so that writing past it is caught by
  // the sanitizers.
  std::vector<char> out(arrivals.size() * kMaxArrivalOutput);
  std::vector<Step> steps(arrivals.size() + 1);
  std::vector<std::string> events;
  QueueClock now = clock;
  std::size_t writes = 0;
  const BatchEffects effects{
      .write =
          [&](std::string_view lines) {
            if (!lines.empty()) {
              events.push_back("out:" + std::string(lines));
            }
            if (writes < blocked.size()) {
              now.now += blocked[writes].duration;
              now.withoutStep =
                  blocked[writes].withoutStep.value_or(now.withoutStep + blocked[writes].duration);
            }
            ++writes;
          },
      .clocks = [&now] { return now; },
      .reply =
          [&](const SocketAddress& requester) {
            events.push_back("reply:" + platform::socketAddressText(requester));
            now.now += kReplyPause;
            now.withoutStep += kReplyPause;
          },
  };
  runBatch(planBatch(arrivals, clock, out, steps), out, effects);
  return events;
}

struct BatchCase {
  const char* name;
  std::vector<Input> batch;
  std::vector<std::string> events;
};

// Every case is what one datagram at a time gives: its log line, and for a
// request the reply before anything that came after it.
TEST(PlanBatch, WritesWhatOneAtATimeWouldWriteAndAnswersInPlace) {
  const BatchCase cases[] = {
      {"one datagram", {from(v4Sender(), "hello")}, {"out:" + kV4 + "hello\n"}},
      {"senders of every kind, empty and long datagrams",
       {from(v4Sender(), ""), from(v6Sender(), k1024), from(linkLocalSender(), k2000),
        from(v4Sender(), std::string("\0\r\n", 3))},
       {"out:" + kV4 + "\n" + kV6 + k1024 + "\n" + kLinkLocal + k2000.substr(0, 1024) + "\n" + kV4 +
        std::string("\0\r\n", 3) + "\n"}},
      {"request first",
       {from(v6Sender(), kRequest), from(v4Sender(), "a"), from(linkLocalSender(), "b")},
       {"out:" + kV6 + kRequest + "\n", "reply:[2001:db8::2]:40001",
        "out:" + kV4 + "a\n" + kLinkLocal + "b\n"}},
      {"request in the middle",
       {from(v4Sender(), "a"), from(linkLocalSender(), kRequest), from(v6Sender(), "")},
       {"out:" + kV4 + "a\n" + kLinkLocal + kRequest + "\n", "reply:[fe80::2%eth0]:40002",
        "out:" + kV6 + "\n"}},
      {"request last",
       {from(v4Sender(), "a"), from(v6Sender(), k2000), from(v4Sender(), kRequest)},
       {"out:" + kV4 + "a\n" + kV6 + k2000.substr(0, 1024) + "\n" + kV4 + kRequest + "\n",
        "reply:192.0.2.9:40000"}},
      {"requests back to back, from two senders",
       {from(v4Sender(), kRequest), from(v6Sender(), kRequest), from(v4Sender(), "after")},
       {"out:" + kV4 + kRequest + "\n", "reply:192.0.2.9:40000", "out:" + kV6 + kRequest + "\n",
        "reply:[2001:db8::2]:40001", "out:" + kV4 + "after\n"}},
      {"near misses are logged, not answered",
       {from(v4Sender(), kRequest + "\n"), from(v4Sender(), "tesmivar seek"),
        from(v4Sender(), kRequest.substr(0, 12)),
        from(v4Sender(), kRequest + std::string(1011, ' '))},
       {"out:" + kV4 + kRequest + "\n\n" + kV4 + "tesmivar seek\n" + kV4 + "Tesmivar see\n" + kV4 +
        kRequest + std::string(1011, ' ') + "\n"}},
      {"a failed receive",
       {{"", std::nullopt, kReadFailure}},
       {"out:error during read: " + kReadFailure + "<<nil>> \n"}},
      {"the request bytes without a sender are not answered",
       {{kRequest, std::nullopt, {}}},
       {"out:<<nil>> " + kRequest + "\n"}},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handle(c.batch), c.events);
  }
}

// A request sent `age` before the batch was planned.
Input requestAged(const SocketAddress& sender, milliseconds age) {
  return {kRequest, sender, {}, kNow - age};
}

struct AgeCase {
  const char* name;
  std::vector<Input> batch;
  QueueClock clock;
  std::vector<std::string> events;
};

// A request is answered unless it has waited more than ten seconds by its
// turn: the batch's time plus half a second for every reply before it. Every
// datagram is logged all the same.
TEST(PlanBatch, LogsButDoesNotAnswerRequestsThatWaitedTooLong) {
  const std::string v4Line = "out:" + kV4 + kRequest + "\n";
  const std::string v6Line = "out:" + kV6 + kRequest + "\n";
  const std::string v4Reply = "reply:192.0.2.9:40000";
  const std::string v6Reply = "reply:[2001:db8::2]:40001";
  const AgeCase cases[] = {
      {"waited 9.9 s",
       {requestAged(v4Sender(), milliseconds(9900))},
       kSteadyClock,
       {v4Line, v4Reply}},
      {"waited exactly the bound",
       {requestAged(v4Sender(), seconds(10))},
       kSteadyClock,
       {v4Line, v4Reply}},
      {"waited 10.1 s", {requestAged(v4Sender(), milliseconds(10100))}, kSteadyClock, {v4Line}},
      {"an hour old, then a fresh one",
       {requestAged(v4Sender(), std::chrono::hours(1)), requestAged(v6Sender(), milliseconds(0))},
       kSteadyClock,
       {"out:" + kV4 + kRequest + "\n" + kV6 + kRequest + "\n", v6Reply}},
      {"no stamp", {from(v4Sender(), kRequest)}, kSteadyClock, {v4Line, v4Reply}},
      {"stamped after the batch's time (the clock went back)",
       {requestAged(v4Sender(), milliseconds(-30000))},
       kSteadyClock,
       {v4Line, v4Reply}},
      {"older than the time since the clock's last step",
       {requestAged(v4Sender(), seconds(60))},
       QueueClock{kNow, seconds(59)},
       {v4Line, v4Reply}},
      {"old, and the clock's last step further back",
       {requestAged(v4Sender(), seconds(60))},
       QueueClock{kNow, seconds(61)},
       {v4Line}},
      // 8.2 s old: the fifth request's turn comes at 10.2 s; those not answered
      // add no pause, so the fresh one is answered after four pauses.
      {"the replies before a request count",
       {requestAged(v4Sender(), milliseconds(8200)), requestAged(v4Sender(), milliseconds(8200)),
        requestAged(v4Sender(), milliseconds(8200)), requestAged(v4Sender(), milliseconds(8200)),
        requestAged(v4Sender(), milliseconds(8200)), requestAged(v4Sender(), milliseconds(8200)),
        requestAged(v6Sender(), milliseconds(7999)), requestAged(v6Sender(), milliseconds(8001))},
       kSteadyClock,
       {v4Line, v4Reply, v4Line, v4Reply, v4Line, v4Reply, v4Line, v4Reply,
        "out:" + kV4 + kRequest + "\n" + kV4 + kRequest + "\n" + kV6 + kRequest + "\n", v6Reply,
        v6Line}},
  };
  for (const AgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handle(c.batch, c.clock), c.events);
  }
}

// The age is looked at again when a reply is about to begin: the plan cannot
// foresee a write to standard output that blocks.
TEST(RunBatch, LooksAtTheAgeAgainWhenAReplyBegins) {
  const std::string v4Line = "out:" + kV4 + kRequest + "\n";
  const std::string v6Line = "out:" + kV6 + kRequest + "\n";
  const std::string v4Reply = "reply:192.0.2.9:40000";
  const std::string v6Reply = "reply:[2001:db8::2]:40001";
  struct Case {
    const char* name;
    std::vector<Input> batch;
    std::vector<BlockedWrite> blocked;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"its line blocked 19 s",
       {requestAged(v4Sender(), milliseconds(400))},
       {{seconds(19)}},
       {v4Line}},
      {"its line blocked 9.5 s",
       {requestAged(v4Sender(), milliseconds(400))},
       {{milliseconds(9500)}},
       {v4Line, v4Reply}},
      {"the line of a later request blocked",
       {requestAged(v4Sender(), milliseconds(0)), requestAged(v6Sender(), milliseconds(0))},
       {{}, {milliseconds(9600)}},
       {v4Line, v4Reply, v6Line}},
      {"the first line blocked: the requests behind it too old as well",
       {requestAged(v4Sender(), milliseconds(0)), requestAged(v6Sender(), milliseconds(0))},
       {{seconds(11)}},
       {v4Line, v6Line}},
      {"no stamp", {from(v4Sender(), kRequest)}, {{std::chrono::hours(1)}}, {v4Line, v4Reply}},
      {"the clock stepped while the line blocked",
       {requestAged(v4Sender(), milliseconds(0))},
       {{seconds(30), seconds(2)}},
       {v4Line, v4Reply}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handle(c.batch, kSteadyClock, c.blocked), c.events);
  }
}

// Only a step of the real-time clock, seen as a change of its offset from the
// monotonic clock, restarts the time an age is believed for.
TEST(LookAtClocks, MeasuresTheTimeWithoutAStep) {
  struct Look {
    seconds realTime;
    milliseconds monotonic;
    milliseconds withoutStep;
  };
  // Started at real time 1000 s, monotonic 10 s.
  const Look looks[] = {
      {seconds(1005), milliseconds(15000), milliseconds(5000)},   // both ran 5 s
      {seconds(1006), milliseconds(15500), milliseconds(5500)},   // 0.5 s apart: no step
      {seconds(5000), milliseconds(16000), milliseconds(0)},      // stepped forward
      {seconds(5003), milliseconds(19000), milliseconds(3000)},   //
      {seconds(4000), milliseconds(20000), milliseconds(0)},      // stepped back
      {seconds(4010), milliseconds(30000), milliseconds(10000)},  //
  };
  ClockWatch watch = startClockWatch(RealTime(seconds(1000)), seconds(10));
  for (const Look& look : looks) {
    SCOPED_TRACE(look.realTime.count());
    const QueueClock clock = lookAtClocks(watch, RealTime(look.realTime), look.monotonic);
    EXPECT_EQ(clock.now, RealTime(look.realTime));
    EXPECT_EQ(clock.withoutStep, look.withoutStep);
  }
}

TEST(PlanBatch, FullBatchOfLongestLinesFitsItsRoom) {
  SocketAddress longest{platform::ipv6Address({0xfe, 0x80, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde,
                                               0xf0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc},
                                              UINT32_MAX),
                        INT64_MIN};
  std::copy_n("fifteen-chars-x", 15, longest.ip.zoneName.data());
  std::vector<Input> batch(platform::kMaxBatch, from(longest, k2000));
  batch[31] = from(longest, kRequest);
  const std::string line =
      "<[fe80:1234:5678:9abc:def0:1234:5678:9abc%fifteen-chars-x]:"
      "-9223372036854775808> ";
  std::string before;
  std::string after;
  for (int i = 0; i < 31; ++i) {
    before += line + k2000.substr(0, 1024) + "\n";
  }
  for (int i = 32; i < 64; ++i) {
    after += line + k2000.substr(0, 1024) + "\n";
  }
  const std::vector<std::string> expected = {
      "out:" + before + line + kRequest + "\n",
      "reply:[fe80:1234:5678:9abc:def0:1234:5678:9abc%fifteen-chars-x]:-9223372036854775808",
      "out:" + after};
  EXPECT_EQ(handle(batch), expected);
}

TEST(PlanBatch, OverlongFailureTextIsCutToItsRoom) {
  const std::string failure(platform::kMaxFailureText + 50, 'f');
  const std::vector<std::string> expected = {
      "out:error during read: " + failure.substr(0, platform::kMaxFailureText) + "<<nil>> \n"};
  EXPECT_EQ(handle({{"", std::nullopt, failure}}), expected);
}

}  // namespace
}  // namespace service
