/*
 * Keeps, for each host of each named network, the latest request sent to it, and the latest
 * broadcast, so that an answer can be traced to the request it most likely answers. classify
 * counts an answer only when such a request exists and the answer came at least kEarliestAnswer
 * after it was sent.
 */
#include "discover/request_log.h"

#include <utility>

namespace discover {

// One slot per host of each network, indexed by the host's index within it.
RequestLog::RequestLog(std::vector<Network> networks) : networks_(std::move(networks)) {
  sent_.reserve(networks_.size());
  for (const Network& network : networks_) {
    sent_.emplace_back(hostCount(network));
  }
}

void RequestLog::noteBroadcast(Request request) {
  broadcast_ = request;
}

void RequestLog::noteSent(std::size_t network, std::uint32_t host, Request request) {
  sent_[network][host] = request;
}

std::optional<Request> RequestLog::latestFor(const platform::IpAddress& sender) const {
  std::optional<Request> latest;
  if (sender.isV4()) {
    latest = broadcast_;
  }
  for (std::size_t i = 0; i < networks_.size(); ++i) {
    const std::optional<std::uint32_t> host = hostIndex(networks_[i], sender);
    if (!host) {
      continue;
    }
    const Request& request = sent_[i][*host];
    // A slot with round 0 is taken as never sent; otherwise the latest sentAt wins, the broadcast
    // included, which counts for IPv4 senders only.
    if (request.round != 0 && (!latest || request.sentAt > latest->sentAt)) {
      latest = request;
    }
  }
  return latest;
}

Verdict classify(const RequestLog& log, const platform::IpAddress& sender, Instant arrival) {
  const std::optional<Request> cause = log.latestFor(sender);
  if (!cause || arrival - cause->sentAt < kEarliestAnswer) {
    return {false, {}};
  }
  return {true, *cause};
}

}  // namespace discover
