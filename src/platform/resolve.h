#pragma once

// Turning a host named on a command line into an IP address.

#include <string>

#include "base/result.h"
#include "platform/socket_address.h"

namespace platform {

// An IPv4 or IPv6 literal (an IPv6 one with an optional "%zone", the zone an
// interface name or index), or else a name, of which the system's first
// address is taken; an IPv4-mapped IPv6 address becomes IPv4. The failure is
// a one-line reason, e.g. `no interface "eth9"` or the resolver's own text.
base::Result<IpAddress, std::string> resolveHost(const std::string& host);

// The same for literals alone: anything else is refused, with the failure
// "not an IPv4 or IPv6 address", without asking the resolver.
base::Result<IpAddress, std::string> resolveLiteral(const std::string& host);

}  // namespace platform
