/*
 * Keeps the latest request per network and host, the latest broadcast and multicast per interface,
 * and the first link-wide request per interface. latestFor takes the latest of every request that
 * could reach a sender, and classify accepts a datagram only when that request is at least
 * kEarliestAnswer old.
 */
#include "discover/hearing/request_log.h"

#include <algorithm>
#include <utility>

namespace discover {

RequestLog::RequestLog(std::vector<Network> networks) : networks_(std::move(networks)) {
  // One request vector per network, sized hostCount and filled with round-0 requests, which
  // latestFor skips as unsent.
  sent_.reserve(networks_.size());
  for (const Network& network : networks_) {
    sent_.emplace_back(hostCount(network));
  }
}

namespace {

// Keeps `request` as the latest of interface `index`.
void noteOnLink(std::vector<std::pair<std::uint32_t, Request>>& latestPerLink, std::uint32_t index,
                Request request) {
  for (auto& [link, latest] : latestPerLink) {
    if (link == index) {
      latest = request;
      return;
    }
  }
  latestPerLink.emplace_back(index, request);
}

}  // namespace

void RequestLog::noteBroadcast(std::uint32_t index, Request request) {
  noteOnLink(broadcasts_, index, request);
}

void RequestLog::noteMulticast(std::uint32_t index, Request request) {
  noteOnLink(multicasts_, index, request);
}

void RequestLog::noteSent(std::size_t network, std::uint32_t host, Request request) {
  // Overwrites the slot, so a later round replaces the earlier request; network must index
  // networks_ and host must be below its hostCount.
  sent_[network][host] = request;
}

void RequestLog::noteLinkWide(std::uint32_t index, Request request) {
  // Only the first request per interface is kept, so answersLinkWide accepts arrivals from
  // kEarliestAnswer after the earliest link-wide request on.
  for (const auto& [link, first] : linkWide_) {
    if (link == index) {
      return;
    }
  }
  linkWide_.emplace_back(index, request);
}

bool RequestLog::answersLinkWide(std::uint32_t link, Instant arrival) const {
  return std::any_of(linkWide_.begin(), linkWide_.end(), [&](const auto& noted) {
    return noted.first == link && arrival - noted.second.sentAt >= kEarliestAnswer;
  });
}

namespace {

void keepLater(std::optional<Request>& latest, const Request& request) {
  // Round 0 marks an unsent slot and is skipped; on equal sentAt the request found first stays.
  if (request.round != 0 && (!latest || request.sentAt > latest->sentAt)) {
    latest = request;
  }
}

// Whether a request to `network` went to all nodes of the link `sender` is
// on: a single IPv6 multicast address, on the sender's zone or on none.
bool multicastReaches(const Network& network, const platform::IpAddress& sender) {
  const platform::IpAddress& target = network.base;
  return network.prefix == 128 && !target.isV4() && target.bytes[0] == 0xff &&
         platform::isV6LinkLocal(sender) &&
         (target.scopeId == 0 || target.scopeId == sender.scopeId);
}

}  // namespace

std::optional<Request> RequestLog::latestFor(const platform::IpAddress& sender,
                                             std::uint32_t link) const {
  std::optional<Request> latest;
  // A broadcast counts only when the arrival link is known; with link 0 an IPv4 sender matches
  // only requests sent to its own address.
  if (sender.isV4() && link != 0) {
    for (const auto& [index, request] : broadcasts_) {
      if (index == link) {
        keepLater(latest, request);
      }
    }
  }
  if (platform::isV6LinkLocal(sender)) {
    for (const auto& [index, request] : multicasts_) {
      if (index == sender.scopeId) {
        keepLater(latest, request);
      }
    }
  }
  for (std::size_t i = 0; i < networks_.size(); ++i) {
    if (multicastReaches(networks_[i], sender)) {
      keepLater(latest, sent_[i][0]);
    }
    if (const std::optional<std::uint32_t> host = hostIndex(networks_[i], sender)) {
      keepLater(latest, sent_[i][*host]);
    }
  }
  return latest;
}

Verdict classify(const RequestLog& log, const platform::IpAddress& sender, std::uint32_t link,
                 Instant arrival) {
  const std::optional<Request> cause = log.latestFor(sender, link);
  // For example, a cause sent at 1,000,000 µs and an arrival at 1,400,000 µs are 400 ms apart,
  // below 450 ms, so the datagram is unexpected.
  if (!cause || arrival - cause->sentAt < kEarliestAnswer) {
    return {false, {}};
  }
  return {true, *cause};
}

}  // namespace discover
