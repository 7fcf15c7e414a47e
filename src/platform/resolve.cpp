#include "platform/resolve.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/raw_address.h"
#include "text/decimal.h"

namespace platform {
namespace {

std::optional<std::uint32_t> zoneIndex(const std::string& zone) {
  if (const text::DecimalRead index =
          text::readDecimal(zone, {.min = 1, .max = std::numeric_limits<std::uint32_t>::max()})) {
    return static_cast<std::uint32_t>(*index);
  }
  // The kernel looks up "name:label" as the interface "name", but no
  // interface's name holds ':', so such a zone names none.
  if (zone.find(':') != std::string::npos) {
    return std::nullopt;
  }
  const unsigned named = ::if_nametoindex(zone.c_str());
  return named == 0 ? std::nullopt : std::optional<std::uint32_t>(named);
}

base::Result<IpAddress, std::string> resolveV6WithZone(const std::string& host,
                                                       std::size_t percent) {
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
  if (zone.size() < ip.zoneName.size() && ::if_nametoindex(zone.c_str()) == *index) {
    std::copy(zone.begin(), zone.end(), ip.zoneName.begin());
  }
  return ip;
}

// The first IPv4 or IPv6 address the system's resolver gives for a name.
base::Result<IpAddress, std::string> lookUpName(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); error != 0) {
    return base::Failed{std::string(::gai_strerror(error))};
  }
  std::optional<IpAddress> first;
  for (const addrinfo* item = found; item != nullptr && !first; item = item->ai_next) {
    if (item->ai_family == AF_INET || item->ai_family == AF_INET6) {
      first = fromRaw(item->ai_addr, item->ai_addrlen).ip;
    }
  }
  ::freeaddrinfo(found);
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
  if (literal || host.find('%') != std::string::npos) {
    return literal;
  }
  return lookUpName(host);
}

}  // namespace platform
