#include "discover/targets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace discover {
namespace {

using Ipv4 = std::array<std::uint8_t, 4>;

constexpr Ipv4 kUnspecified{};

int prefixLength(const Ipv4& netmask) {
  int length = 0;
  for (const std::uint8_t byte : netmask) {
    length += std::popcount(byte);
  }
  return length;
}

std::optional<Ipv4> broadcastOf(const InterfaceAddress& entry) {
  // Without a configured broadcast address the C library reports the
  // interface's own address in its place.
  if (entry.broadcast && *entry.broadcast != kUnspecified && *entry.broadcast != entry.address) {
    return entry.broadcast;
  }
  if (prefixLength(entry.netmask) > 30) {
    return std::nullopt;  // point-to-point and host routes have no broadcast
  }
  Ipv4 implied;
  for (std::size_t i = 0; i < implied.size(); ++i) {
    implied[i] = static_cast<std::uint8_t>(entry.address[i] | ~entry.netmask[i]);
  }
  return implied;
}

Ipv4 ipv4Of(const sockaddr* address) {
  Ipv4 bytes{};
  if (address != nullptr && address->sa_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
  }
  return bytes;
}

std::optional<std::uint32_t> zoneIndex(const std::string& zone) {
  std::uint32_t index = 0;
  const char* end = zone.data() + zone.size();
  const auto [stop, error] = std::from_chars(zone.data(), end, index);
  if (!zone.empty() && error == std::errc{} && stop == end && index != 0) {
    return index;
  }
  const unsigned named = ::if_nametoindex(zone.c_str());
  return named == 0 ? std::nullopt : std::optional<std::uint32_t>(named);
}

platform::Result<platform::IpAddress, std::string> resolveV6WithZone(const std::string& host,
                                                                     std::size_t percent) {
  const std::string address = host.substr(0, percent);
  const std::string zone = host.substr(percent + 1);
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) {
    return platform::Failed{std::string("not an IPv6 address with a zone")};
  }
  const std::optional<std::uint32_t> index = zoneIndex(zone);
  if (!index) {
    return platform::Failed{"no interface \"" + zone + "\""};
  }
  platform::IpAddress ip = platform::ipv6Address(bytes, *index);
  if (zone.size() < ip.zoneName.size() && ::if_nametoindex(zone.c_str()) == *index) {
    std::copy(zone.begin(), zone.end(), ip.zoneName.begin());
  }
  return ip;
}

}  // namespace

std::vector<platform::IpAddress> broadcastAddresses(std::span<const InterfaceAddress> addresses) {
  std::vector<platform::IpAddress> targets;
  for (const InterfaceAddress& entry : addresses) {
    if ((entry.flags & IFF_UP) == 0 || (entry.flags & IFF_BROADCAST) == 0 ||
        (entry.flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    const std::optional<Ipv4> broadcast = broadcastOf(entry);
    if (!broadcast) {
      continue;
    }
    const platform::IpAddress ip =
        platform::ipv4Address((*broadcast)[0], (*broadcast)[1], (*broadcast)[2], (*broadcast)[3]);
    const bool known = std::any_of(targets.begin(), targets.end(), [&](const auto& held) {
      return std::equal(held.bytes.begin(), held.bytes.begin() + 4, ip.bytes.begin());
    });
    if (!known) {
      targets.push_back(ip);
    }
  }
  return targets;
}

platform::Result<std::vector<InterfaceAddress>, int> readInterfaceAddresses() {
  std::vector<InterfaceAddress> addresses;
  ifaddrs* first = nullptr;
  if (::getifaddrs(&first) != 0) {
    return platform::Failed{errno};
  }
  for (const ifaddrs* item = first; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    InterfaceAddress entry;
    entry.flags = item->ifa_flags;
    entry.address = ipv4Of(item->ifa_addr);
    entry.netmask = ipv4Of(item->ifa_netmask);
    if ((item->ifa_flags & IFF_BROADCAST) != 0 && item->ifa_broadaddr != nullptr &&
        item->ifa_broadaddr->sa_family == AF_INET) {
      entry.broadcast = ipv4Of(item->ifa_broadaddr);
    }
    addresses.push_back(entry);
  }
  ::freeifaddrs(first);
  return addresses;
}

platform::Result<platform::IpAddress, std::string> resolveHost(const std::string& host) {
  if (const std::size_t percent = host.find('%'); percent != std::string::npos) {
    return resolveV6WithZone(host, percent);
  }
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, host.c_str(), bytes.data()) == 1) {
    return platform::ipv4Address(bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  if (::inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1) {
    return platform::unmapV4(platform::ipv6Address(bytes));
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); error != 0) {
    return platform::Failed{std::string(::gai_strerror(error))};
  }
  std::optional<platform::IpAddress> first;
  for (const addrinfo* item = found; item != nullptr && !first; item = item->ai_next) {
    if (item->ai_family == AF_INET) {
      sockaddr_in in;
      std::memcpy(&in, item->ai_addr, sizeof in);
      std::memcpy(bytes.data(), &in.sin_addr, 4);
      first = platform::ipv4Address(bytes[0], bytes[1], bytes[2], bytes[3]);
    } else if (item->ai_family == AF_INET6) {
      sockaddr_in6 in6;
      std::memcpy(&in6, item->ai_addr, sizeof in6);
      std::memcpy(bytes.data(), &in6.sin6_addr, 16);
      first = platform::unmapV4(platform::ipv6Address(bytes, in6.sin6_scope_id));
    }
  }
  ::freeaddrinfo(found);
  if (!first) {
    return platform::Failed{std::string("no IPv4 or IPv6 address")};
  }
  return *first;
}

}  // namespace discover
