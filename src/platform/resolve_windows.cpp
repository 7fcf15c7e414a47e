// Host names and literals on Windows: the same rules as on Linux, with zones
// named after adapters (their FriendlyName) or written as indexes, and the
// system's resolver through Winsock.

#include "platform/resolve.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/windows_system.h"

namespace platform {
namespace {

// A zone written wholly in decimal digits and nonzero is taken as the index itself, so "12" gives
// 12. Anything else, "0" and the empty zone included, is looked up as an adapter's name, and
// nullopt means no adapter has it.
std::optional<std::uint32_t> zoneIndex(const std::string& zone) {
  std::uint32_t index = 0;
  const char* end = zone.data() + zone.size();
  const auto [stop, error] = std::from_chars(zone.data(), end, index);
  if (!zone.empty() && error == std::errc{} && stop == end && index != 0) {
    return index;
  }
  return windows::adapterIndex(zone);
}

base::Result<IpAddress, std::string> resolveV6WithZone(const std::string& host,
                                                       std::size_t percent) {
  const std::string address = host.substr(0, percent);
  const std::string zone = host.substr(percent + 1);
  std::array<std::uint8_t, 16> bytes{};
  // The zone is cut off first because the address part alone must parse; "fe80::1%eth0" is read as
  // "fe80::1", and an IPv4 literal with a zone fails here.
  if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) {
    return base::Failed{std::string("not an IPv6 address with a zone")};
  }
  const std::optional<std::uint32_t> index = zoneIndex(zone);
  if (!index) {
    return base::Failed{"no interface \"" + zone + "\""};
  }
  IpAddress ip = ipv6Address(bytes, *index);
  // The name is kept only when looking the zone up as an adapter name gives this same index and
  // the name fits with its terminating NUL; a zone given as digits keeps just the index.
  if (zone.size() < ip.zoneName.size() && windows::adapterIndex(zone) == index) {
    std::copy(zone.begin(), zone.end(), ip.zoneName.begin());
  }
  return ip;
}

// The first IPv4 or IPv6 address the system's resolver gives for a name.
base::Result<IpAddress, std::string> lookUpName(const std::string& host) {
  if (windows::startWinsock() != 0) {
    return base::Failed{std::string("the network is not available")};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); error != 0) {
    return base::Failed{std::string(::gai_strerrorA(error))};
  }
  std::optional<IpAddress> first;
  // The resolver's order decides: the first entry of either family ends the loop, and entries of
  // other families are passed over.
  for (const addrinfo* item = found; item != nullptr && !first; item = item->ai_next) {
    if (item->ai_family == AF_INET) {
      sockaddr_in in;
      std::memcpy(&in, item->ai_addr, sizeof in);
      first = ipAddressFromBytes(std::as_bytes(std::span(&in.sin_addr, 1)));
    } else if (item->ai_family == AF_INET6) {
      sockaddr_in6 in6;
      std::memcpy(&in6, item->ai_addr, sizeof in6);
      std::array<std::uint8_t, 16> bytes;
      std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
      // The resolver's scope id is kept for a true IPv6 address; a mapped one becomes IPv4.
      first = unmapV4(ipv6Address(bytes, in6.sin6_scope_id));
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
  // Any '%' commits the host to the IPv6-with-zone form.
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
  // A host with '%' never reaches the resolver, so its own failure, such as a missing interface,
  // is what gets reported.
  if (literal || host.find('%') != std::string::npos) {
    return literal;
  }
  return lookUpName(host);
}

}  // namespace platform
