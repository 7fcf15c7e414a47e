#pragma once

// The service's answer to a discovery request.

#include <chrono>
#include <string>
#include <vector>

#include "platform/socket_address.h"

namespace service {

// How long a reply waits before it is sent.
inline constexpr std::chrono::milliseconds kReplyPause{500};

// The device's hardware address list, read afresh. When the link table cannot
// be read, this is where "fail to get net interfaces: <failure text>" is
// printed on standard output (no line feed), and the list is empty.
std::vector<std::string> getMacAddrsPrintingFailure();

// Waits 500 ms, then sends one reply datagram to port 9982 of the requester's
// IP address, naming the first hardware address of this device (none when it
// has none) and its IPv4 addresses. Failures are printed on standard output;
// none is passed up.
void sendDiscoveryReply(const platform::SocketAddress& remoteAddr);

}  // namespace service
