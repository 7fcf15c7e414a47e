#pragma once

// The service's answer to a discovery request.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host_identity/host_identity.h"
#include "platform/socket_address.h"

namespace service {

// How long a reply waits before it is sent.
inline constexpr std::chrono::milliseconds kReplyPause{500};

// What one reply names: the first hardware address (empty when the device
// has none) and the IPv4 text.
struct ReplyTexts {
  std::string mac;
  std::string localIp;

  bool operator==(const ReplyTexts&) const = default;
};

// The texts of one reply, from one reading of the link and address tables.
// When the link table cannot be read, this is where "fail to get net
// interfaces: <failure text>" is printed on standard output (no line feed);
// the hardware address is then empty. When the tables changed during every
// try of the reading, that message names the interrupted system call and
// there are no texts: any list would be a guess, so no reply is sent.
std::optional<ReplyTexts> replyTextsPrintingFailure(const host_identity::Identity& identity);

// Waits 500 ms, then sends one reply datagram to port 9982 of the requester's
// IP address, naming the first hardware address of this device (none when it
// has none) and its IPv4 addresses, both read afresh. Failures are printed on
// standard output; none is passed up.
void sendDiscoveryReply(const platform::SocketAddress& remoteAddr);

}  // namespace service
