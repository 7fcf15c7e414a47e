#pragma once

// The pure part of the service loop: what a batch of received datagrams
// becomes on standard output and in replies, in the order in which handling
// them one at a time would produce it.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "platform/socket_address.h"
#include "platform/udp.h"
#include "service/service_loop.h"

namespace service {

inline constexpr std::string_view kReadFailurePrefix = "error during read: ";

// One outcome of a receive: a datagram and its sender, or a failed receive,
// which has no bytes, no sender and the failure's text.
struct Arrival {
  std::span<const std::byte> bytes;
  std::optional<platform::SocketAddress> from;
  std::string_view failure;
};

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
};

// Formats the output of the arrivals into `out` (kMaxArrivalOutput bytes per
// arrival; a longer failure text is cut to platform::kMaxFailureText) and
// fills `steps` (room for one more than there are arrivals): one step that
// ends with each discovery request's log line and answers it, and a last one
// without a reply for the lines after the last request, when there are any.
// Returns the steps used. replyTo points into `arrivals`.
std::span<const Step> planBatch(std::span<const Arrival> arrivals, std::span<char> out,
                                std::span<Step> steps);

}  // namespace service
