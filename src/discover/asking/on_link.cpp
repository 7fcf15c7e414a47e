#include "discover/asking/on_link.h"

#include <algorithm>

#include "platform/interface_flags.h"
#include "platform/udp_send.h"

namespace discover {
namespace {

int addressBits(const platform::IpAddress& ip) {
  return ip.isV4() ? 32 : 128;
}

// The address with every bit after the prefix cleared (the network's first
// address) or set (its last).
platform::IpAddress withHostBits(platform::IpAddress ip, int prefix, bool set) {
  for (int bit = prefix; bit < addressBits(ip); ++bit) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    ip.bytes[bit / 8] =
        static_cast<std::uint8_t>(set ? ip.bytes[bit / 8] | mask : ip.bytes[bit / 8] & ~mask);
  }
  return ip;
}

// The network of a link that one request reaches as a whole, and how.
struct LinkNetwork {
  Network network;
  std::uint32_t linkIndex = 0;
  platform::IpAddress destination;
  std::optional<platform::IpAddress> source;
};

platform::IpAddress allNodes(const Interface& interface) {
  platform::IpAddress address = platform::ipv6Address(
      {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, interface.index);
  platform::nameZoneIfItFits(address, interface.name);
  return address;
}

// The networks of the links that one broadcast or multicast can ask.
std::vector<LinkNetwork> linkNetworks(std::span<const Interface> interfaces) {
  constexpr int kLongestIpv4 = 30;   // /31 and /32 have no broadcast address
  constexpr int kLongestIpv6 = 126;  // /127 and /128 hold no other device
  std::vector<LinkNetwork> found;
  for (const Interface& interface : interfaces) {
    for (const InterfaceAddress& address : interface.ipv4) {
      const std::vector<platform::IpAddress> broadcast = broadcastAddresses({&address, 1});
      if (address.prefixLength <= kLongestIpv4 && !broadcast.empty()) {
        found.push_back(
            {{withHostBits(address.address, address.prefixLength, false), address.prefixLength},
             interface.index,
             broadcast.front(),
             std::nullopt});
      }
    }
    // Without the source chosen, the devices would answer the multicast
    // from addresses outside the network named: where the system cannot
    // send from it, IPv6 networks are asked host by host.
    const std::uint32_t canMulticast = IFF_UP | IFF_MULTICAST;
    if ((interface.flags & canMulticast) != canMulticast || (interface.flags & IFF_LOOPBACK) != 0 ||
        !platform::kSendsFromSourceAsked) {
      continue;
    }
    for (const InterfaceAddress& address : interface.ipv6Networks) {
      if (address.prefixLength <= kLongestIpv6) {
        found.push_back(
            {{withHostBits(address.address, address.prefixLength, false), address.prefixLength},
             interface.index,
             allNodes(interface),
             address.address});
      }
    }
  }
  return found;
}

// The hosts of `named` on `link`, and whether `named` holds the whole of it.
struct Overlap {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool holdsLink = false;
};
std::optional<Overlap> overlap(const Network& named, const Network& link) {
  if (named.base.length != link.base.length) {
    return std::nullopt;
  }
  const bool zoned = named.base.scopeId != 0;
  if (zoned != platform::isV6LinkLocal(link.base) ||
      (zoned && named.base.scopeId != link.base.scopeId)) {
    return std::nullopt;  // a link-local network is on the link of its zone only
  }
  const std::uint32_t hosts = hostCount(named);
  if (named.prefix >= link.prefix) {
    if (!sameNetwork(named.base, link.base, link.prefix)) {
      return std::nullopt;
    }
    return Overlap{0, hosts - 1, named.prefix == link.prefix};
  }
  if (!sameNetwork(named.base, link.base, named.prefix)) {
    return std::nullopt;
  }
  // The link's first and last addresses are the named network's own first
  // and last (left out of its hosts) when the two begin or end together.
  return Overlap{hostIndex(named, link.base).value_or(0),
                 hostIndex(named, withHostBits(link.base, link.prefix, true)).value_or(hosts - 1),
                 true};
}

}  // namespace

std::vector<OnLinkAsk> onLinkAsks(std::span<const Network> networks,
                                  std::span<const Interface> interfaces) {
  const std::vector<LinkNetwork> links = linkNetworks(interfaces);
  struct Part {
    std::size_t network;
    Overlap hosts;
    const LinkNetwork* link;
  };
  std::vector<Part> parts;
  std::uint64_t oneByOne = 0;
  for (std::size_t i = 0; i < networks.size(); ++i) {
    for (const LinkNetwork& link : links) {
      const std::optional<Overlap> hosts = overlap(networks[i], link.network);
      // Another address of the interface on the same network adds nothing.
      const bool repeated = std::any_of(parts.begin(), parts.end(), [&](const Part& before) {
        return before.network == i && before.link->linkIndex == link.linkIndex &&
               before.link->network.base == link.network.base &&
               before.link->network.prefix == link.network.prefix;
      });
      if (hosts && !repeated) {
        parts.push_back({i, *hosts, &link});
        oneByOne += hosts->holdsLink ? 0 : std::uint64_t{hosts->last} - hosts->first + 1;
      }
    }
  }
  const bool tooMany = oneByOne > kMostHostsAskedOneByOneOnLink;
  std::vector<OnLinkAsk> asks;
  for (const Part& part : parts) {
    if (part.hosts.holdsLink || tooMany) {
      asks.push_back({part.network, part.hosts.first, part.hosts.last, part.link->linkIndex,
                      part.link->destination, part.link->source});
    }
  }
  return asks;
}

std::vector<HostRange> hostsAskedOneByOne(std::size_t network, std::uint32_t hosts,
                                          std::span<const OnLinkAsk> asks) {
  std::vector<HostRange> covered;
  for (const OnLinkAsk& ask : asks) {
    if (ask.network == network) {
      covered.push_back({ask.firstHost, ask.lastHost});
    }
  }
  std::sort(covered.begin(), covered.end(),
            [](const HostRange& a, const HostRange& b) { return a.first < b.first; });
  std::vector<HostRange> left;
  std::uint64_t next = 0;  // the first host not yet covered nor left
  for (const HostRange& range : covered) {
    if (range.first > next) {
      left.push_back({static_cast<std::uint32_t>(next), range.first - 1});
    }
    next = std::max<std::uint64_t>(next, std::uint64_t{range.last} + 1);
  }
  if (next < hosts) {
    left.push_back({static_cast<std::uint32_t>(next), hosts - 1});
  }
  return left;
}

}  // namespace discover
