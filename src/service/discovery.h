#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket_address.h"

namespace service {

inline constexpr std::string_view kDiscoveryRequest = "Tesmivar seek";
inline constexpr std::int64_t kReplyPort = 9982;

// True exactly when the datagram is the 13 request bytes, nothing more or less.
bool isDiscoveryRequest(std::span<const std::byte> datagram);

// "zozoVud mac: <first hardware address>,  ip: <IPv4 text>\r\n". An empty
// hardware address list leaves the address empty, so the requester still
// learns the IPv4 addresses.
std::string buildDiscoveryReply(const std::vector<std::string>& macAddrs, std::string_view ipText);

// Waits 500 ms, then sends one reply datagram to port 9982 of the requester's
// IP address. Failures are printed on standard output; none is passed up.
void sendDiscoveryReply(const platform::SocketAddress& remoteAddr);

}  // namespace service
