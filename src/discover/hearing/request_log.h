#pragma once

// When the requests went out, and which answers each can have caused. A
// device answers half a second after a request reaches it, so a datagram that
// arrives sooner after the latest request that could have caused it is no
// device's answer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "discover/asking/network.h"
#include "platform/socket_address.h"

namespace discover {

// A moment of the run, counted from its start on a monotonic clock.
using Instant = std::chrono::microseconds;

// Answers that arrive sooner than this after their request are unexpected.
inline constexpr std::chrono::milliseconds kEarliestAnswer{450};

// A request: when it was sent and in which round (from 1).
struct Request {
  Instant sentAt{};
  std::uint32_t round = 0;
};

class RequestLog {
 public:
  // The networks whose hosts are asked one by one (a single host is a network
  // of one); none when only broadcasts are sent.
  explicit RequestLog(std::vector<Network> networks = {});

  const std::vector<Network>& networks() const { return networks_; }

  // A broadcast that left by the interface `index` reaches every device on
  // that link, whatever its address, so it can cause an answer from any IPv4
  // sender that comes in on that link.
  void noteBroadcast(std::uint32_t index, Request request);
  // A multicast to all nodes on the link of interface `index` reaches every
  // device there, and each answers from its link-local address on that link.
  void noteMulticast(std::uint32_t index, Request request);
  // The request to host `host` (an index as for hostAt) of network `network`.
  void noteSent(std::size_t network, std::uint32_t host, Request request);
  // A broadcast or multicast that left by interface `index` to ask the hosts
  // of the networks named on that link (noted one by one with noteSent):
  // every device on the link hears it, those outside the networks too.
  void noteLinkWide(std::uint32_t index, Request request);
  // Whether a datagram that came in on the link of interface `link` at
  // `arrival` can answer such a request, sent at least kEarliestAnswer
  // before: an answer from outside the networks named, which nobody asked
  // for, is then no stranger's either.
  bool answersLinkWide(std::uint32_t link, Instant arrival) const;

  // The latest request that can have caused an answer from `sender` that came
  // in on the link of interface `link` (0: not known): one sent to its
  // address (in any network that holds it, whatever the link), for an IPv4
  // sender a broadcast that left by that link, or for a link-local sender a
  // multicast on its link (one on every link when the multicast named no
  // interface): a multicast asked of the hosts named, or one of
  // noteMulticast. Nullopt when no request can have: a datagram from a link
  // nobody asked is no answer, whatever it says.
  std::optional<Request> latestFor(const platform::IpAddress& sender, std::uint32_t link) const;

 private:
  std::vector<Network> networks_;
  std::vector<std::vector<Request>> sent_;  // per network and host; round 0: not yet sent
  std::vector<std::pair<std::uint32_t, Request>> broadcasts_;  // the latest per interface
  std::vector<std::pair<std::uint32_t, Request>> multicasts_;  // the latest per interface
  std::vector<std::pair<std::uint32_t, Request>> linkWide_;    // the first per interface
};

// Whether a datagram from `sender` that came in on the link of interface
// `link` (0: not known) at `arrival` is an answer: it is when the latest
// request that can have caused it (see RequestLog::latestFor) was sent at
// least kEarliestAnswer before. An expected answer carries that request.
struct Verdict {
  bool expected = false;
  Request cause;
};
Verdict classify(const RequestLog& log, const platform::IpAddress& sender, std::uint32_t link,
                 Instant arrival);

}  // namespace discover
