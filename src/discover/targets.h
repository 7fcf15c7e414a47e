#pragma once

// Where the discovery requests go when no host is named: the broadcast
// address of every IPv4 address of an interface that can broadcast.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discover/network.h"
#include "platform/netlink_decode.h"
#include "platform/result.h"
#include "platform/socket_address.h"

namespace discover {

// One IPv4 address of an interface.
struct InterfaceAddress {
  std::uint32_t flags = 0;  // IFF_* of the interface
  platform::IpAddress address;
  std::uint8_t prefixLength = 0;
  std::optional<platform::IpAddress> broadcast;  // as configured, when it is
};

// The broadcast addresses to send to, each once, in the system's order: for
// every address of an interface that is up, can broadcast and is not a
// loopback, its configured broadcast address, or, when none is configured (it
// is absent, 0.0.0.0 or the address itself), the one that its prefix implies
// for prefixes up to /30.
std::vector<platform::IpAddress> broadcastAddresses(std::span<const InterfaceAddress> addresses);

// The IPv4 addresses in an address table, in its order, each with the flags
// of its interface in the link table. An address is IFA_LOCAL, or IFA_ADDRESS
// without one, and its broadcast address IFA_BROADCAST. Entries of other
// families, of another size than 4 bytes, or on an interface missing from the
// link table are left out.
std::vector<InterfaceAddress> interfaceAddresses(const std::vector<platform::LinkRecord>& links,
                                                 const std::vector<platform::AddrRecord>& addrs);

// The IPv4 addresses of every interface of the calling thread's namespace,
// from the kernel's link and address tables.
platform::Result<std::vector<InterfaceAddress>, platform::NetlinkFailure> readInterfaceAddresses();

// A target on the command line: a host as platform::resolveHost takes it, as
// a network of one, or "<address>/<prefix>", whose address must be a literal
// (platform::resolveLiteral) and whose prefix makeNetwork checks. The failure
// is the line to show after "discover: ": "cannot use host \"...\": ..." or
// "cannot use network \"...\": ...".
platform::Result<Network, std::string> parseTarget(std::string_view text);

}  // namespace discover
