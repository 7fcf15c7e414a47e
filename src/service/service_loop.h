#pragma once

// The service loop: one socket; every datagram logged in arrival order and
// every discovery request answered, the datagrams taken in batches of what is
// queued.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/socket_address.h"

namespace service {

// The port the service listens on; set at most once, at start-up.
extern std::int64_t listerPort;

inline constexpr std::size_t kReceiveBufferSize = 1024;

// Opens the listening socket on listerPort, prints the banner and then logs
// every datagram and answers every discovery request, without end. Returns
// only when the socket cannot be opened, after printing why. A port outside
// the UDP range fails like a refused bind.
void serve();

// The longest log line: "<", the sender, "> ", the datagram and a line feed.
inline constexpr std::size_t kMaxLogLine = platform::kMaxSocketAddressText + kReceiveBufferSize + 8;

// Formats "<sender> bytes\n" into out and returns the length; at most
// kReceiveBufferSize bytes of data are shown. An absent sender is "<nil>".
std::size_t formatLogLine(std::span<char, kMaxLogLine> out,
                          const std::optional<platform::SocketAddress>& sender,
                          std::span<const std::byte> data);

}  // namespace service
