#pragma once

// Reading the kernel's link and address tables through route-netlink dumps.
// Each call opens its own socket in the calling thread's network namespace,
// reads the whole table and closes the socket; nothing is kept between calls.
// Failures are returned, never printed.

#include <optional>
#include <vector>

#include "platform/netlink_decode.h"

namespace platform {

struct LinkTable {
  std::vector<LinkRecord> links;  // in the kernel's order; empty after a failure
  std::optional<NetlinkFailure> failure;
};

struct AddrTable {
  std::vector<AddrRecord> addrs;  // in the kernel's order; empty after a failure
  std::optional<NetlinkFailure> failure;
};

// One RTM_GETLINK dump of all interfaces.
LinkTable readLinkTable();

// One RTM_GETADDR dump of all addresses of every family.
AddrTable readAddrTable();

}  // namespace platform
