#pragma once

// The pure part of the service loop: what a batch of received datagrams
// becomes on standard output and in replies, in the order in which handling
// them one at a time would produce it, and which requests have waited too
// long in the receive queue to be answered.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/socket_address.h"
#include "platform/udp.h"
#include "service/log_line.h"

namespace service {

inline constexpr std::string_view kReadFailurePrefix = "error during read: ";

// A request that has waited in the receive queue longer than this when its
// reply would begin is logged like every datagram and not answered. A burst
// of requests (or a switching loop that multiplies one) thus delays a fresh
// request by at most about this long, some 20 replies, however deep the
// queue; an answer that late is of use to no client (discover listens 1.5 s
// by default), and up to about 20 requesters asking at one moment are still
// all answered.
inline constexpr std::chrono::seconds kMaxQueueWait{10};

// Times on the system's real-time clock, the one the kernel stamps arriving
// datagrams with.
using RealTime = std::chrono::system_clock::time_point;

// One outcome of a receive: a datagram, its sender and when the kernel
// received it (unknown: never too old), or a failed receive, which has no
// bytes, no sender and the failure's text.
struct Arrival {
  std::span<const std::byte> bytes;
  std::optional<platform::SocketAddress> from;
  std::string_view failure;
  std::optional<RealTime> arrivedAt = std::nullopt;
};

// The clocks when a batch is planned. The real-time clock can be stepped (an
// edge device without a battery-backed clock sets it when it reaches a time
// server): a stamp taken before a step gives no age, so an age is believed
// only up to how long the clock has run without a step.
struct QueueClock {
  RealTime now;
  std::chrono::nanoseconds withoutStep{0};
};

// What the loop remembers between batches to see steps of the real-time
// clock: its offset from the monotonic clock, which only a step changes, and
// the monotonic time of the last step seen (or of the start).
struct ClockWatch {
  std::chrono::nanoseconds offset{0};
  std::chrono::nanoseconds lastStep{0};
};
// A change of the offset larger than this is a step.
inline constexpr std::chrono::seconds kClockStep{1};

// The watch at the start, with both clocks read.
ClockWatch startClockWatch(RealTime now, std::chrono::nanoseconds monotonic);
// The clocks for the next batch, noting a step in the watch.
QueueClock lookAtClocks(ClockWatch& watch, RealTime now, std::chrono::nanoseconds monotonic);

// Room for the output of one arrival: a read failure's message and a log line.
inline constexpr std::size_t kMaxArrivalOutput =
    kReadFailurePrefix.size() + platform::kMaxFailureText + kMaxLogLine;
inline constexpr std::size_t kMaxBatchOutput = platform::kMaxBatch * kMaxArrivalOutput;

// One step of a batch: write the output from the previous step's end up to
// `end` to standard output, then, when replyTo is set, answer that requester
// and wait for the reply to finish.
struct Step {
  std::size_t end = 0;
  const platform::SocketAddress* replyTo = nullptr;
  // When the kernel received that request (unknown: never too old).
  std::optional<RealTime> arrivedAt = std::nullopt;
};

// Formats the output of the arrivals into `out` (kMaxArrivalOutput bytes per
// arrival; a longer failure text is cut to platform::kMaxFailureText) and
// fills `steps` (room for one more than there are arrivals): one step that
// ends with each discovery request's log line and answers it, and a last one
// without a reply for the lines after the last request, when there are any.
// A request is answered unless, at its turn (`clock.now` plus a reply pause
// for every request answered before it in the batch), it has waited longer
// than kMaxQueueWait by a stamp the clock can be believed for; such a request
// is only logged. Returns the steps used. replyTo points into `arrivals`.
std::span<const Step> planBatch(std::span<const Arrival> arrivals, const QueueClock& clock,
                                std::span<char> out, std::span<Step> steps);

// What running a batch does outside: the service loop gives the real ones,
// tests their own.
struct BatchEffects {
  // Writes output to standard output; it may block while the reader is slow.
  std::function<void(std::string_view)> write;
  // The clocks at this moment (lookAtClocks).
  std::function<QueueClock()> clocks;
  // Answers a requester and waits until the reply has finished.
  std::function<void(const platform::SocketAddress&)> reply;
};

// Runs the steps of a planned batch over its output `out`: writes each step's
// lines, then answers its request unless, by the clocks read just before the
// reply would begin, the request has waited longer than kMaxQueueWait. The
// plan foresees the reply pauses, not a write that blocks: a reader of
// standard output that pauses can hold a request back for any time.
void runBatch(std::span<const Step> steps, std::span<const char> out, const BatchEffects& effects);

}  // namespace service
