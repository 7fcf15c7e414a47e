#pragma once

// The hosts of the networks named that are on a link of this host, asked by
// one broadcast or multicast on that link instead of a request each.
//
// Why: before a datagram to an address on one of its links can leave, the
// system must learn that address's hardware address (ARP for IPv4, neighbour
// discovery for IPv6). For an address where nobody answers, it keeps the
// datagram queued for about three seconds (3 solicitations a second apart)
// and then drops it. Meanwhile the datagram still counts against the
// sending socket's buffer (some 800 bytes of it for a 13-byte request), so
// after about 256 requests to silent addresses the default buffer
// (net.core.wmem_default, 212992 bytes) is full and the next request waits
// seconds for room; an unprivileged process cannot make the buffer larger
// than net.core.wmem_max. Each such address also takes an entry of the
// neighbour table, which the whole machine shares, all network namespaces
// included: past net.ipv4.neigh.default.gc_thresh3 entries (1024 by
// default) the system refuses new neighbours, so a sweep of a /16 link at
// 2,000 requests a second (some 6,000 unresolved at a time) would have its
// own requests refused and would keep every other program on the machine
// from reaching a new neighbour. A broadcast (or the all-nodes multicast)
// needs no neighbour at all and reaches every device of the link at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "discover/asking/network.h"
#include "discover/asking/targets.h"
#include "platform/socket_address.h"

namespace discover {

// The hosts of the networks named that lie on links are asked one by one
// while they are at most this many in all (their requests fit in the
// default send buffer, and their neighbour entries in an eighth of the
// default table, even when nobody answers), by the broadcasts of their
// links when they are more. A network named that holds the whole network of
// a link is asked on it by the broadcast in any case.
inline constexpr std::uint64_t kMostHostsAskedOneByOneOnLink = 128;

// One request that leaves by a link and reaches every device on it, asking
// the hosts `firstHost` to `lastHost` (indexes as for hostAt) of network
// `network` of those named.
struct OnLinkAsk {
  std::size_t network = 0;
  std::uint32_t firstHost = 0;
  std::uint32_t lastHost = 0;
  std::uint32_t linkIndex = 0;  // the interface it leaves by
  // IPv4: the broadcast address of the link's network; IPv6: ff02::1 with
  // the link as its zone.
  platform::IpAddress destination = {};
  // IPv6: this host's address on the link's network, the request's source,
  // so that the devices answer from their own address on that network.
  // Nullopt for IPv4, where the system picks that address itself.
  std::optional<platform::IpAddress> source = std::nullopt;

  bool sameRequest(const OnLinkAsk& other) const {
    return linkIndex == other.linkIndex && destination == other.destination &&
           source == other.source;
  }
};

// The hosts of `networks` on the links of `interfaces` that are asked by
// one request on their link (see kMostHostsAskedOneByOneOnLink). A link's
// network is that of an IPv4 address of an interface that is up and can
// broadcast (a prefix up to /30, which has a broadcast address), or the
// prefix (up to /126) of an IPv6 address of one that is up and can
// multicast; a link-local network named with a zone is on that interface
// only.
std::vector<OnLinkAsk> onLinkAsks(std::span<const Network> networks,
                                  std::span<const Interface> interfaces);

// The hosts of network `network` (of `hosts` in all) that are asked one by
// one: those that no ask covers, as ranges of indexes, in ascending order.
struct HostRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;  // included

  bool operator==(const HostRange&) const = default;
};
std::vector<HostRange> hostsAskedOneByOne(std::size_t network, std::uint32_t hosts,
                                          std::span<const OnLinkAsk> asks);

}  // namespace discover
