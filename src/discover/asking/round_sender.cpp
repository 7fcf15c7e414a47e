/*
 * Sends each round's requests in three passes: the broadcasts and multicasts planned for the
 * links, then one request for each distinct on-link ask, then the hosts that are left to be asked
 * one by one, paced at the rate. Every pass goes through sendNow. It hands a batch to the one
 * sender and, while the send buffer is full, reads answers through the collector and tries again
 * for up to kMostWaitForRoom. Each request the system takes is noted in the request log with the
 * instant its call began and is counted on the progress line. The ranges swept one by one are
 * fixed at construction from the asks.
 */
#include "discover/asking/round_sender.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "discover/asking/network.h"
#include "discover/views/complaints.h"
#include "platform/stop_signals.h"
#include "protocol/discovery.h"
#include "text/escape.h"

namespace discover {
namespace {

// How long a send waits for room in a send buffer that the system keeps
// full (a device queue that does not drain): past it the requests that do
// not fit are failures. Datagrams waiting for a neighbour give their room
// back within some three seconds.
constexpr std::chrono::seconds kMostWaitForRoom{10};
// How often a full send buffer is tried again, reading answers meanwhile.
constexpr std::chrono::milliseconds kRoomRetry{5};

// One round's requests: those on the links at once, those that ask the
// hosts of the networks named on a link (OnLinkAsk) at once, the other hosts
// of the networks paced at `rate` per second, reading answers meanwhile. All
// leave through one sender, many per system call that never waits, and each
// is noted as sent when the call that took it began, so that MS counts from
// when it left.
}  // namespace

RoundSender::RoundSender(std::uint16_t port, std::uint32_t rate, RequestLog& log,
                         Collector& collector, std::vector<OnLinkAsk> asks)
    : port_(port),
      rate_(rate),
      log_(log),
      collector_(collector),
      line_(collector.line()),
      asks_(std::move(asks)) {
  // One range list per network named, in the log's order, so that sweepNetwork(i) indexes sweeps_
  // by the same number as log_.networks().
  for (std::size_t i = 0; i < log_.networks().size(); ++i) {
    sweeps_.push_back(hostsAskedOneByOne(i, hostCount(log_.networks()[i]), asks_));
  }
}

std::size_t RoundSender::send(std::uint32_t round, std::span<const LinkRequest> links) {
  // The three passes run in this order within one call. The sum counts the requests the system
  // took, not those that failed.
  return sendLinks(round, links) + sendOnLink(round) + sweep(round);
}

std::uint64_t RoundSender::requestsToHosts() const {
  // Example: two distinct on-link requests and one network whose ranges are 0..9 and 20..29 give 2
  // + 10 + 10 = 22.
  std::uint64_t requests = onLinkRequests();
  for (const std::vector<HostRange>& ranges : sweeps_) {
    for (const HostRange& range : ranges) {
      requests += std::uint64_t{range.last} - range.first + 1;
    }
  }
  return requests;
}

std::uint64_t RoundSender::requestsToHostsPerDevice() const {
  // A device can hear every on-link request of the round. When any host is still swept one by one,
  // it can also hear the one request addressed to it.
  const bool oneByOne = requestsToHosts() > onLinkRequests();
  return onLinkRequests() + (oneByOne ? 1 : 0);
}

std::size_t RoundSender::sendLinks(std::uint32_t round, std::span<const LinkRequest> links) {
  std::vector<platform::Destination> destinations;
  for (const LinkRequest& link : links) {
    for (const platform::IpAddress& broadcast : link.broadcasts) {
      // An IPv4 broadcast carries the interface index so that it leaves by that link. The
      // multicast carries 0 because its address already holds the link as its zone.
      destinations.push_back({{broadcast, port_}, link.index});
    }
    if (link.multicast) {
      destinations.push_back({{allNodesOn(link), port_}, 0});
    }
  }
  return sendAll(
      destinations,
      [&](std::size_t i, Request sent) {
        const platform::Destination& destination = destinations[i];
        if (destination.to.ip.isV4()) {
          // The destination's family picks the log entry. A multicast is keyed by the zone of its
          // address, which allNodesOn set to the link's index.
          log_.noteBroadcast(destination.interfaceIndex, sent);
        } else {
          log_.noteMulticast(destination.to.ip.scopeId, sent);
        }
      },
      round);
}

std::size_t RoundSender::sendOnLink(std::uint32_t round) {
  std::vector<platform::Destination> destinations;
  std::vector<std::size_t> firstAsk;  // of each destination
  for (std::size_t i = 0; i < asks_.size(); ++i) {
    // Asks that share link, destination and source are one datagram. Only the first of each group
    // gets a destination, and firstAsk maps that destination back to it.
    if (isFirstOfItsRequest(i)) {
      const OnLinkAsk& ask = asks_[i];
      destinations.push_back({{ask.destination, port_}, ask.linkIndex, ask.source});
      firstAsk.push_back(i);
    }
  }
  return sendAll(
      destinations,
      [&](std::size_t d, Request sent) {
        const OnLinkAsk& request = asks_[firstAsk[d]];
        log_.noteLinkWide(request.linkIndex, sent);
        // One datagram that was taken marks as sent every host of every ask in its group, across
        // all the networks named.
        for (const OnLinkAsk& ask : asks_) {
          if (ask.sameRequest(request)) {
            for (std::uint32_t host = ask.firstHost; host <= ask.lastHost; ++host) {
              log_.noteSent(ask.network, host, sent);
            }
          }
        }
      },
      round);
}

std::uint64_t RoundSender::onLinkRequests() const {
  std::uint64_t requests = 0;
  for (std::size_t i = 0; i < asks_.size(); ++i) {
    requests += isFirstOfItsRequest(i) ? 1 : 0;
  }
  return requests;
}

template <typename NoteSent>
std::size_t RoundSender::sendAll(std::span<const platform::Destination> destinations,
                                 NoteSent noteSent, std::uint32_t round) {
  std::size_t sent = 0;
  for (std::size_t at = 0; at < destinations.size();) {
    Instant left{};
    // sendNow may take only part of what is left; the loop resumes at the first destination it did
    // not take.
    const auto request = sendNow(destinations.subspan(at), left);
    if (!request) {
      // A failure is charged to the first destination not taken. It is reported, counted on the
      // progress line as sent so that progress still reaches its total, and skipped.
      complain(line_, shownFailure(request.error()));
      ++at;
      ++line_.progress().sent;
      continue;
    }
    const Request made{left, round};
    line_.progress().sent += *request;
    for (std::size_t i = at; i < at + *request; ++i) {
      noteSent(i, made);
    }
    at += *request;
    sent += *request;
  }
  return sent;
}

base::Result<std::size_t, platform::SocketFailure> RoundSender::sendNow(
    std::span<const platform::Destination> destinations, Instant& left) {
  // The deadline covers all retries of this one call, not each attempt.
  const Clock::time_point giveUp = Clock::now() + kMostWaitForRoom;
  while (true) {
    // Taken again before every attempt, so that a retry after waiting does not date the request
    // from the first try.
    left = collector_.now();
    auto request = sender_.send(destinations, protocol::kRequest);
    const bool full =
        !request && (request.error().error == EAGAIN || request.error().error == EWOULDBLOCK);
    // Only a full buffer is retried. Any other error is returned as it is, and so is a full buffer
    // after an earlier give-up or while a stop is requested.
    if (!full || roomGivenUp_ || platform::stopRequested()) {
      return request;
    }
    if (Clock::now() >= giveUp) {
      roomGivenUp_ = true;  // the rest of the run does not wait again
      return request;
    }
    collector_.readUntil(Clock::now() + kRoomRetry);
  }
}

std::size_t RoundSender::sweep(std::uint32_t round) {
  // Pacing is measured from the sweep's start across all networks, so the rate holds for the round
  // as a whole.
  sweepStart_ = Clock::now();
  asked_ = 0;
  std::size_t sent = 0;
  for (std::size_t i = 0; i < sweeps_.size(); ++i) {
    sent += sweepNetwork(round, i);
  }
  return sent;
}

std::size_t RoundSender::sweepNetwork(std::uint32_t round, std::size_t i) {
  const Network& network = log_.networks()[i];
  // A single host's failure is reported at once. In a larger network the failures are counted and
  // the first is kept for one summary line.
  const bool single = network.prefix == (network.base.isV4() ? 32 : 128);
  std::uint64_t failures = 0;
  std::string firstFailure;
  std::size_t sent = 0;
  std::vector<platform::Destination> batch;
  for (const HostRange& range : sweeps_[i]) {
    const std::uint64_t end = std::uint64_t{range.last} + 1;
    for (std::uint64_t host = range.first; host < end && !platform::stopRequested();) {
      // The batch is at most what is due now, and it never crosses the end of the current range.
      const std::size_t due = std::min<std::uint64_t>(waitUntilDue(), end - host);
      batch.clear();
      for (std::uint64_t h = host; h < host + due; ++h) {
        batch.push_back({{hostAt(network, static_cast<std::uint32_t>(h)), port_}, 0});
      }
      Instant left{};
      const auto request = sendNow(batch, left);
      // A failed call skips one host, so an error that persists cannot stall the sweep; asked_ and
      // progress still advance by that host.
      const std::size_t done = request ? *request : 1;
      if (request) {
        const Request made{left, round};
        for (std::uint64_t h = host; h < host + done; ++h) {
          log_.noteSent(i, static_cast<std::uint32_t>(h), made);
        }
        sent += done;
      } else if (single) {
        complain(line_, shownFailure(request.error()));
      } else if (failures++ == 0) {
        firstFailure = shownFailure(request.error());
      }
      host += done;
      asked_ += done;
      line_.progress().sent += done;
    }
  }
  if (failures > 0) {
    complain(line_, text::escapeBytes(networkText(network)) + ": requests not sent: " +
                        std::to_string(failures) + " (the first: " + firstFailure + ")");
  }
  return sent;
}

std::size_t RoundSender::waitUntilDue() {
  const std::uint64_t rate = rate_;
  // The due time of request number asked_. At rate 2000, the tenth request is due 10 × 1e9 / 2000
  // ns = 5 ms after the sweep's start.
  const auto due = sweepStart_ + std::chrono::nanoseconds(asked_ * 1'000'000'000 / rate);
  if (const Clock::time_point current = Clock::now(); current < due) {
    collector_.readUntil(due);
  } else {
    // The sweep is behind its rate, so it does not wait: it reads only the answers already queued
    // and shows progress.
    collector_.readWaiting();
    collector_.showProgress(current);
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sweepStart_);
  // How many requests the elapsed time allows, plus one. After 5 ms at 2000 a second that is 10 +
  // 1 = 11; with 10 already asked, one is due. The clamp keeps at least one and at most one send
  // batch.
  const std::uint64_t dueBy =
      static_cast<std::uint64_t>(elapsed.count()) * rate / 1'000'000'000 + 1;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(dueBy - std::min(dueBy, asked_), 1, platform::kMaxSendBatch));
}

std::uint64_t linkRequests(std::span<const LinkRequest> links) {
  std::uint64_t requests = 0;
  for (const LinkRequest& link : links) {
    // Each broadcast address of a link is one request, and a link that multicasts adds one more.
    requests += link.broadcasts.size() + (link.multicast ? 1 : 0);
  }
  return requests;
}

}  // namespace discover
