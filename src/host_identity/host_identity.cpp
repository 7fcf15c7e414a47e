#include "host_identity/host_identity.h"

#include <linux/if_arp.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/socket_address.h"

namespace host_identity {
namespace {

constexpr std::size_t kIpv4Size = 4;
constexpr std::size_t kIpv6Size = 16;

// IP tunnels put their local IP address where other links have a hardware
// address; that is not a hardware address.
bool isTunnelIpAddress(std::size_t size, std::uint16_t linkType) {
  switch (linkType) {
    case ARPHRD_TUNNEL:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
      return size == kIpv4Size;
    case ARPHRD_TUNNEL6:
    case ARPHRD_IP6GRE:
      return size == kIpv6Size;
    default:
      return false;
  }
}

// The IPv4 address of an address-table entry, when it is one: 4 bytes of
// AF_INET, or 16 bytes of AF_INET6 in the form ::ffff:a.b.c.d. Entries that are
// not an IP address of their family's size give nothing, as do IPv6 addresses
// that are not IPv4-mapped (::1 among them).
std::optional<platform::IpAddress> ipv4Of(const platform::AddrRecord& entry) {
  const std::optional<platform::IpAddress> ip = platform::ownAddress(entry);
  if (!ip.has_value()) {
    return std::nullopt;
  }
  const platform::IpAddress v4 = platform::unmapV4(*ip);
  if (!v4.isV4()) {
    return std::nullopt;
  }
  return v4;
}

// The interface indexes of `links`, sorted for binary search. The kernel lists
// links in index order, so the sort is usually skipped.
std::vector<std::uint32_t> sortedIndexes(const std::vector<platform::LinkRecord>& links) {
  std::vector<std::uint32_t> indexes;
  indexes.reserve(links.size());
  for (const platform::LinkRecord& link : links) {
    indexes.push_back(static_cast<std::uint32_t>(link.index));
  }
  if (!std::is_sorted(indexes.begin(), indexes.end())) {
    std::sort(indexes.begin(), indexes.end());
  }
  return indexes;
}

}  // namespace

std::string hardwareAddrText(std::span<const std::byte> address, std::uint16_t linkType) {
  const bool allZero =
      std::all_of(address.begin(), address.end(), [](std::byte b) { return b == std::byte{0}; });
  if (allZero || isTunnelIpAddress(address.size(), linkType)) {
    return {};
  }
  constexpr char kHexDigits[] = "0123456789abcdef";
  // Two digits per byte and a ":" between bytes, written in place.
  std::string text(address.size() * 3 - 1, ':');
  for (std::size_t i = 0; i < address.size(); ++i) {
    const auto value = std::to_integer<unsigned>(address[i]);
    text[3 * i] = kHexDigits[value >> 4];
    text[3 * i + 1] = kHexDigits[value & 0xf];
  }
  return text;
}

std::vector<std::string> macAddrsFromLinks(const std::vector<platform::LinkRecord>& links) {
  std::vector<std::string> macAddrs;
  macAddrs.reserve(links.size());
  for (const platform::LinkRecord& link : links) {
    if (!link.hardwareAddress.present) {
      continue;
    }
    std::string text = hardwareAddrText(link.hardwareAddress.bytes(), link.type);
    if (!text.empty()) {
      macAddrs.push_back(std::move(text));
    }
  }
  return macAddrs;
}

MacAddrList macAddrsFromLinkTable(const platform::LinkTable& table) {
  if (!table) {
    return base::Failed{"fail to get net interfaces: " +
                        platform::netlinkFailureText(table.error())};
  }
  return macAddrsFromLinks(*table);
}

std::string localIpFromAddrs(const std::vector<platform::LinkRecord>& links,
                             const std::vector<platform::AddrRecord>& addrs) {
  const std::vector<std::uint32_t> knownIndexes = sortedIndexes(links);
  // The kernel lists addresses family by family, each in interface order, so
  // an address is mostly on the interface of the one before or the next one:
  // look there first, and binary-search only when that misses.
  std::size_t cursor = 0;
  const auto isKnown = [&knownIndexes, &cursor](std::uint32_t index) {
    if (cursor < knownIndexes.size() && knownIndexes[cursor] == index) {
      return true;
    }
    if (cursor + 1 < knownIndexes.size() && knownIndexes[cursor + 1] == index) {
      ++cursor;
      return true;
    }
    const auto found = std::lower_bound(knownIndexes.begin(), knownIndexes.end(), index);
    if (found == knownIndexes.end() || *found != index) {
      return false;
    }
    cursor = static_cast<std::size_t>(found - knownIndexes.begin());
    return true;
  };

  // One string grows to the whole text.
  std::string text;
  for (const platform::AddrRecord& entry : addrs) {
    if (!isKnown(entry.index)) {
      return {};
    }
    const std::optional<platform::IpAddress> address = ipv4Of(entry);
    if (!address.has_value() || platform::isV4Loopback(*address)) {
      continue;
    }
    if (!text.empty()) {
      text.push_back(',');
    }
    char dotted[platform::kMaxIpText];
    text.append(dotted, platform::writeIpText(dotted, *address));
  }
  return text;
}

std::string localIpFromTables(const platform::AddrTable& addrs, const platform::LinkTable& links) {
  if (!addrs || !links) {
    return {};
  }
  return localIpFromAddrs(*links, *addrs);
}

Identity identityFromTables(const platform::RouteTables& tables) {
  const bool unsettled = (!tables.links && tables.links.error() == platform::kTablesUnsettled) ||
                         (!tables.addrs && tables.addrs.error() == platform::kTablesUnsettled);
  if (unsettled) {
    return Identity{.macAddrs = macAddrsFromLinkTable(base::Failed{platform::kTablesUnsettled}),
                    .localIp = {},
                    .settled = false};
  }
  return Identity{.macAddrs = macAddrsFromLinkTable(tables.links),
                  .localIp = localIpFromTables(tables.addrs, tables.links),
                  .settled = true};
}

Identity readIdentity() {
  return identityFromTables(platform::readRouteTables());
}

}  // namespace host_identity
