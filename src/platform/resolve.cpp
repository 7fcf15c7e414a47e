// Host names and literals, the same on every system: zones are interface
// names (interface_names.h) or indexes, names go to the system's resolver.

#include "platform/resolve.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/interface_index.h"
#include "platform/raw_address.h"
#include "platform/system_sockets.h"
#include "text/decimal.h"

namespace platform {
namespace {

std::optional<std::uint32_t> zoneIndex(const std::string& zone) {
  // A zone that reads as a decimal from 1 is an index, so "3" means index 3 even if an interface
  // is named "3"; only otherwise is it looked up by name.
  if (const text::DecimalRead index =
          text::readDecimal(zone, {.min = 1, .max = std::numeric_limits<std::uint32_t>::max()})) {
    return static_cast<std::uint32_t>(*index);
  }
  // The kernel looks up "name:label" as the interface "name", but no
  // interface's name holds ':', so such a zone names none.
  if (zone.find(':') != std::string::npos) {
    return std::nullopt;
  }
  return interfaceIndexNamed(zone);
}

base::Result<IpAddress, std::string> resolveV6WithZone(const std::string& host,
                                                       std::size_t percent) {
  // For "fe80::1%eth0", percent is 7, the address is "fe80::1" and the zone is "eth0".
  const std::string address = host.substr(0, percent);
  const std::string zone = host.substr(percent + 1);
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) {
    return base::Failed{std::string("not an IPv6 address with a zone")};
  }
  const std::optional<std::uint32_t> index = zoneIndex(zone);
  if (!index) {
    return base::Failed{"no interface \"" + zone + "\""};
  }
  IpAddress ip = ipv6Address(bytes, *index);
  // The zone's text is kept on the address only when it is shorter than the zoneName field and
  // names the same interface again, so a numeric zone such as "3" keeps no name unless an
  // interface called "3" has index 3.
  if (zone.size() < ip.zoneName.size() && interfaceIndexNamed(zone) == index) {
    nameZoneIfItFits(ip, zone);
  }
  return ip;
}

// The first IPv4 or IPv6 address the system's resolver gives for a name.
base::Result<IpAddress, std::string> lookUpName(const std::string& host) {
  if (startSockets() != 0) {
    return base::Failed{std::string("the network is not available")};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // SOCK_DGRAM gives one answer per address rather than one per socket type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); error != 0) {
    return base::Failed{std::string(::gai_strerror(error))};
  }
  std::optional<IpAddress> first;
  // The loop stops at the first IPv4 or IPv6 answer in the resolver's order; answers of other
  // families are passed over.
  for (const addrinfo* item = found; item != nullptr && !first; item = item->ai_next) {
    if (item->ai_family == AF_INET || item->ai_family == AF_INET6) {
      first = fromRaw(item->ai_addr, static_cast<socklen_t>(item->ai_addrlen)).ip;
    }
  }
  ::freeaddrinfo(found);
  // The list is freed before this point; first holds its own IpAddress, not a pointer into the
  // list.
  if (!first) {
    return base::Failed{std::string("no IPv4 or IPv6 address")};
  }
  return *first;
}

}  // namespace

base::Result<IpAddress, std::string> resolveLiteral(const std::string& host) {
  if (const std::size_t percent = host.find('%'); percent != std::string::npos) {
    return resolveV6WithZone(host, percent);
  }
  std::array<std::uint8_t, 16> bytes{};
  // IPv4 is tried first; the 16-byte array has room for either family.
  if (::inet_pton(AF_INET, host.c_str(), bytes.data()) == 1) {
    return ipv4Address(bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  if (::inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1) {
    return unmapV4(ipv6Address(bytes));
  }
  return base::Failed{std::string("not an IPv4 or IPv6 address")};
}

base::Result<IpAddress, std::string> resolveHost(const std::string& host) {
  base::Result<IpAddress, std::string> literal = resolveLiteral(host);
  // A host with '%' never goes to the resolver, so its literal failure stands and is returned as
  // is.
  if (literal || host.find('%') != std::string::npos) {
    return literal;
  }
  return lookUpName(host);
}

}  // namespace platform
