#include "host_identity/host_identity.h"

#include <linux/if_arp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unordered_set>
#include <utility>

#include "platform/console.h"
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

using Ipv4 = std::array<std::byte, kIpv4Size>;

// The IPv4 address of an address-table entry, when it is one: 4 bytes of
// AF_INET, or 16 bytes of AF_INET6 in the form ::ffff:a.b.c.d. Entries that are
// not an IP address of their family's size give nothing, as do IPv6 addresses
// that are not IPv4-mapped (::1 among them).
std::optional<Ipv4> ipv4Of(const platform::AddrRecord& entry) {
  const std::optional<std::vector<std::byte>>& own =
      entry.local.has_value() ? entry.local : entry.address;
  if (!own.has_value()) {
    return std::nullopt;
  }
  const std::vector<std::byte>& bytes = *own;
  if (entry.family == AF_INET && bytes.size() == kIpv4Size) {
    return Ipv4{bytes[0], bytes[1], bytes[2], bytes[3]};
  }
  if (entry.family == AF_INET6 && bytes.size() == kIpv6Size) {
    const auto isZero = [](std::byte b) { return b == std::byte{0}; };
    const bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, isZero) &&
                        bytes[10] == std::byte{0xff} && bytes[11] == std::byte{0xff};
    if (mapped) {
      return Ipv4{bytes[12], bytes[13], bytes[14], bytes[15]};
    }
  }
  return std::nullopt;
}

bool isLoopback(const Ipv4& address) {
  return address[0] == std::byte{127};
}

void appendDottedDecimal(std::string& text, const Ipv4& address) {
  char digits[platform::kMaxIpText];
  const auto byte = [&](std::size_t i) { return std::to_integer<std::uint8_t>(address[i]); };
  text.append(digits, platform::writeIpText(
                          digits, platform::ipv4Address(byte(0), byte(1), byte(2), byte(3))));
}

}  // namespace

std::string hardwareAddrText(std::span<const std::byte> address, std::uint16_t linkType) {
  const bool allZero =
      std::all_of(address.begin(), address.end(), [](std::byte b) { return b == std::byte{0}; });
  if (allZero || isTunnelIpAddress(address.size(), linkType)) {
    return {};
  }
  constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(address.size() * 3);
  for (std::byte b : address) {
    if (!text.empty()) {
      text.push_back(':');
    }
    const auto value = std::to_integer<unsigned>(b);
    text.push_back(kHexDigits[value >> 4]);
    text.push_back(kHexDigits[value & 0xf]);
  }
  return text;
}

std::vector<std::string> macAddrsFromLinks(const std::vector<platform::LinkRecord>& links) {
  std::vector<std::string> macAddrs;
  macAddrs.reserve(links.size());
  for (const platform::LinkRecord& link : links) {
    if (!link.hardwareAddress.has_value()) {
      continue;
    }
    std::string text = hardwareAddrText(*link.hardwareAddress, link.type);
    if (!text.empty()) {
      macAddrs.push_back(std::move(text));
    }
  }
  return macAddrs;
}

std::vector<std::string> macAddrsFromLinkTable(const platform::LinkTable& table) {
  if (table.failure.has_value()) {
    std::string message = "fail to get net interfaces: ";
    message.append(platform::netlinkFailureText(*table.failure));
    platform::writeStdout(message);
    return {};
  }
  return macAddrsFromLinks(table.links);
}

std::string localIpFromAddrs(const std::vector<platform::LinkRecord>& links,
                             const std::vector<platform::AddrRecord>& addrs) {
  std::unordered_set<std::uint32_t> knownIndexes;
  knownIndexes.reserve(links.size());
  for (const platform::LinkRecord& link : links) {
    knownIndexes.insert(static_cast<std::uint32_t>(link.index));
  }

  std::string text;
  text.reserve(addrs.size() * 16);
  for (const platform::AddrRecord& entry : addrs) {
    if (!knownIndexes.contains(entry.index)) {
      return {};
    }
    const std::optional<Ipv4> address = ipv4Of(entry);
    if (!address.has_value() || isLoopback(*address)) {
      continue;
    }
    if (!text.empty()) {
      text.push_back(',');
    }
    appendDottedDecimal(text, *address);
  }
  return text;
}

std::string localIpFromTables(const platform::AddrTable& addrs, const platform::LinkTable& links) {
  if (addrs.failure.has_value() || links.failure.has_value()) {
    return {};
  }
  return localIpFromAddrs(links.links, addrs.addrs);
}

std::vector<std::string> getMacAddrs() {
  return macAddrsFromLinkTable(platform::readLinkTable());
}

std::string getLocalIp() {
  const platform::AddrTable addrs = platform::readAddrTable();
  if (addrs.failure.has_value()) {
    return {};
  }
  const platform::LinkTable links = platform::readLinkTable();
  return localIpFromTables(addrs, links);
}

}  // namespace host_identity
