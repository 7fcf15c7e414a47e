#pragma once

// The service's answer to a discovery request.

#include "platform/socket_address.h"

namespace service {

// Waits 500 ms, then sends one reply datagram to port 9982 of the requester's
// IP address, naming the first hardware address of this device (none when it
// has none) and its IPv4 addresses. Failures are printed on standard output;
// none is passed up.
void sendDiscoveryReply(const platform::SocketAddress& remoteAddr);

}  // namespace service
