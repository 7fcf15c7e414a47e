#pragma once

// Sending a round's requests.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "discover/asking/on_link.h"
#include "discover/asking/targets.h"
#include "discover/hearing/collector.h"
#include "discover/hearing/request_log.h"
#include "platform/udp_send.h"

namespace discover {

class RoundSender {
 public:
  // Requests go to `port`, to the hosts asked one by one at `rate` a
  // second.
  RoundSender(std::uint16_t port, std::uint32_t rate, RequestLog& log, Collector& collector,
              std::vector<OnLinkAsk> asks);

  // Returns how many requests went out.
  std::size_t send(std::uint32_t round, std::span<const LinkRequest> links);

  // The requests of a round but those on the links.
  std::uint64_t requestsToHosts() const;

  // The most requests of a round but those on the links that one device
  // can hear: one per ask on a link, and one of its own.
  std::uint64_t requestsToHostsPerDevice() const;

 private:
  // One IPv4 broadcast per network of each link, leaving by it, and the
  // all-nodes multicast on it.
  std::size_t sendLinks(std::uint32_t round, std::span<const LinkRequest> links);

  // The asks of the hosts on a link, one request for those that are the
  // same request.
  std::size_t sendOnLink(std::uint32_t round);

  bool isFirstOfItsRequest(std::size_t i) const {
    return std::none_of(asks_.begin(), asks_.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const OnLinkAsk& before) { return before.sameRequest(asks_[i]); });
  }

  std::uint64_t onLinkRequests() const;

  // Sends to every destination at once, each failure said on a line of its
  // own, and notes each that went out (`noteSent(index, request)`).
  template <typename NoteSent>
  std::size_t sendAll(std::span<const platform::Destination> destinations, NoteSent noteSent,
                      std::uint32_t round);

  // Sends as DatagramSender::send does; when the send buffer is full, tries
  // again, reading answers meanwhile, for at most kMostWaitForRoom, or until
  // a stop is requested (then the failure stands). `left` is when the call
  // that sent began: the requests left then, or a few microseconds later
  // (the call never waits), so that no answer seems sooner than it was.
  base::Result<std::size_t, platform::SocketFailure> sendNow(
      std::span<const platform::Destination> destinations, Instant& left);

  // Every host of every network that is asked one by one, paced.
  std::size_t sweep(std::uint32_t round);

  // The hosts of network `i` asked one by one, in batches of those that are
  // due.
  std::size_t sweepNetwork(std::uint32_t round, std::size_t i);

  // Waits, reading answers, until the round's next request is due, and gives
  // how many are due by then (at most one batch). A sweep that falls behind
  // its rate reads the answers waiting after every batch.
  std::size_t waitUntilDue();

  std::uint16_t port_;
  std::uint32_t rate_;
  RequestLog& log_;
  Collector& collector_;
  ProgressLine& line_;
  std::vector<OnLinkAsk> asks_;
  std::vector<std::vector<HostRange>> sweeps_;  // per network, the hosts asked one by one
  platform::DatagramSender sender_;
  Clock::time_point sweepStart_;
  std::uint64_t asked_ = 0;   // requests of the round's sweep so far
  bool roomGivenUp_ = false;  // a send buffer stayed full for kMostWaitForRoom
};

// The requests on the links of one round.
std::uint64_t linkRequests(std::span<const LinkRequest> links);

}  // namespace discover
