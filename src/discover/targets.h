#pragma once

// Where the discovery requests go: the broadcast address of every IPv4
// interface that can broadcast, or the hosts named on the command line.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/socket_address.h"

namespace discover {

// One IPv4 address of an interface, as the system lists it.
struct InterfaceAddress {
  unsigned flags = 0;  // IFF_* of the interface
  std::array<std::uint8_t, 4> address{};
  std::array<std::uint8_t, 4> netmask{};
  std::optional<std::array<std::uint8_t, 4>> broadcast;  // as configured, when it is
};

// The broadcast addresses to send to, each once, in the system's order: for
// every address of an interface that is up, can broadcast and is not a
// loopback, its configured broadcast address, or, when none is configured (it
// is absent, 0.0.0.0 or the address itself), the one that its prefix implies
// for prefixes up to /30.
std::vector<platform::IpAddress> broadcastAddresses(std::span<const InterfaceAddress> addresses);

// The IPv4 addresses of every interface of the calling thread's namespace,
// or the errno of the failed listing.
platform::Result<std::vector<InterfaceAddress>, int> readInterfaceAddresses();

// An IPv4 or IPv6 literal (an IPv6 one with an optional "%zone", the zone an
// interface name or index), or else a name, of which the system's first
// address is taken; or why the host cannot be used.
platform::Result<platform::IpAddress, std::string> resolveHost(const std::string& host);

}  // namespace discover
