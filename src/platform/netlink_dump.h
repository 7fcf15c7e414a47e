#pragma once

// Reading the kernel's link and address tables through route-netlink dumps.
// Each call opens its own socket in the calling thread's network namespace,
// reads the whole table and closes the socket; nothing is kept between calls.
// Failures are returned, never printed.

#include <vector>

#include "base/result.h"
#include "platform/netlink_decode.h"

namespace platform {

// A whole table in the kernel's order, or why it could not be read.
using LinkTable = base::Result<std::vector<LinkRecord>, NetlinkFailure>;
using AddrTable = base::Result<std::vector<AddrRecord>, NetlinkFailure>;

// One RTM_GETLINK dump of all interfaces.
LinkTable readLinkTable();

// One RTM_GETADDR dump of all addresses of every family.
AddrTable readAddrTable();

}  // namespace platform
