/*
 * Finds the IPv4 broadcast addresses of the host's interfaces from the link and address tables,
 * and turns a command-line target into a Network. Each address is joined to its link by interface
 * index; only up interfaces that can broadcast and are not loopback give broadcast targets.
 * parseTarget resolves a host name when no prefix is written and requires a literal address
 * otherwise, refusing link-local IPv6 written without its interface.
 */
#include "discover/targets.h"

#include <linux/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/netlink_dump.h"
#include "platform/resolve.h"

namespace discover {
namespace {

// /31 and /32 networks get no broadcast derived from their prefix.
constexpr int kMaxBroadcastPrefix = 30;

// The address with every bit after the prefix set.
platform::IpAddress impliedBroadcast(const platform::IpAddress& address, int prefixLength) {
  platform::IpAddress broadcast = address;
  for (int i = 0; i < 4; ++i) {
    const int prefixBitsHere = std::clamp(prefixLength - 8 * i, 0, 8);
    broadcast.bytes[i] |= static_cast<std::uint8_t>(0xff >> prefixBitsHere);
  }
  return broadcast;
}

std::optional<platform::IpAddress> broadcastOf(const InterfaceAddress& entry) {
  const platform::IpAddress unspecified = platform::ipv4Address(0, 0, 0, 0);
  if (entry.broadcast && *entry.broadcast != unspecified && *entry.broadcast != entry.address) {
    return entry.broadcast;
  }
  if (entry.prefixLength > kMaxBroadcastPrefix) {
    return std::nullopt;  // point-to-point and host routes have no broadcast
  }
  return impliedBroadcast(entry.address, entry.prefixLength);
}

// Link-local IPv6 addresses (and multicast groups of interface or link
// scope) exist once per interface: the system cannot send to one without
// being told which interface it is on.
bool needsInterface(const platform::IpAddress& ip) {
  // An IPv4 address, or one already carrying a scope id, needs no interface.
  if (ip.isV4() || ip.scopeId != 0) {
    return false;
  }
  const bool multicast = ip.bytes[0] == 0xff;
  // The low nibble of the second byte is the multicast scope: 1 is interface-local, 2 link-local.
  const int multicastScope = ip.bytes[1] & 0x0f;
  return platform::isV6LinkLocal(ip) || (multicast && (multicastScope == 1 || multicastScope == 2));
}

// The address with an example interface, as in "fe80::1%eth0" or
// "fe80::%eth0/120".
std::string withInterface(const platform::IpAddress& ip, std::optional<std::string_view> prefix) {
  // eth0 is only an example name in the message.
  std::string text = platform::ipText(ip) + "%eth0";
  if (prefix) {
    text += "/" + std::string(*prefix);
  }
  return text;
}

}  // namespace

std::vector<platform::IpAddress> broadcastAddresses(std::span<const InterfaceAddress> addresses) {
  std::vector<platform::IpAddress> targets;
  for (const InterfaceAddress& entry : addresses) {
    if ((entry.flags & IFF_UP) == 0 || (entry.flags & IFF_BROADCAST) == 0 ||
        (entry.flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    const std::optional<platform::IpAddress> broadcast = broadcastOf(entry);
    // A broadcast shared by several addresses is kept once, in the order first seen.
    if (broadcast && std::find(targets.begin(), targets.end(), *broadcast) == targets.end()) {
      targets.push_back(*broadcast);
    }
  }
  return targets;
}

std::vector<InterfaceAddress> interfaceAddresses(const std::vector<platform::LinkRecord>& links,
                                                 const std::vector<platform::AddrRecord>& addrs) {
  std::vector<InterfaceAddress> addresses;
  for (const platform::AddrRecord& entry : addrs) {
    const auto link = std::find_if(links.begin(), links.end(), [&entry](const auto& candidate) {
      return static_cast<std::uint32_t>(candidate.index) == entry.index;
    });
    const std::optional<platform::IpAddress> own = platform::ownAddress(entry);
    // Addresses that are not IPv4, belong to no listed link or have no own address are skipped.
    if (entry.family != AF_INET || link == links.end() || !own) {
      continue;
    }
    addresses.push_back(
        InterfaceAddress{.flags = link->flags,
                         .address = *own,
                         .prefixLength = entry.prefixLength,
                         .broadcast = platform::ipAddressOf(entry.broadcast, entry.family)});
  }
  return addresses;
}

// The link table is read first; a failure of either read is returned as it is.
platform::Result<std::vector<InterfaceAddress>, platform::NetlinkFailure> readInterfaceAddresses() {
  const platform::LinkTable links = platform::readLinkTable();
  if (!links) {
    return platform::Failed{links.error()};
  }
  const platform::AddrTable addrs = platform::readAddrTable();
  if (!addrs) {
    return platform::Failed{addrs.error()};
  }
  return interfaceAddresses(*links, *addrs);
}

platform::Result<Network, std::string> parseTarget(std::string_view text) {
  const TargetText parts = splitTarget(text);
  // Without a prefix the text is a host name or address to resolve; with one, the address part
  // must be a literal.
  if (!parts.prefix) {
    const std::string refused = "cannot use host \"" + std::string(text) + "\": ";
    const auto host = platform::resolveHost(std::string(text));
    if (!host) {
      return platform::Failed{refused + host.error()};
    }
    if (needsInterface(*host)) {
      return platform::Failed{refused + "a link-local address needs its interface, as in " +
                              withInterface(*host, std::nullopt)};
    }
    return singleHost(*host);
  }
  const std::string refused = "cannot use network \"" + std::string(text) + "\": ";
  const auto base = platform::resolveLiteral(std::string(parts.address));
  if (!base) {
    return platform::Failed{refused + base.error()};
  }
  if (needsInterface(*base)) {
    return platform::Failed{refused + "a link-local network needs its interface, as in " +
                            withInterface(*base, parts.prefix)};
  }
  // Whether the address was written with a colon is handed to makeNetwork alongside the parsed
  // address.
  const bool writtenAsIpv6 = parts.address.find(':') != std::string_view::npos;
  NetworkResult network = makeNetwork(*base, writtenAsIpv6, *parts.prefix);
  if (!network.network) {
    return platform::Failed{refused + network.error};
  }
  return *network.network;
}

}  // namespace discover
