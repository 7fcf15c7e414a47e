#pragma once

// The service's log line for one datagram: "<sender> bytes\n". Pure; the
// batch plan formats every line of a batch with it.

#include <cstddef>
#include <optional>
#include <span>

#include "platform/socket_address.h"

namespace service {

// The most bytes of one datagram that are received, and so shown.
inline constexpr std::size_t kReceiveBufferSize = 1024;

// The longest log line: "<", the sender, "> ", the datagram and a line feed.
inline constexpr std::size_t kMaxLogLine = platform::kMaxSocketAddressText + kReceiveBufferSize + 8;

// Formats "<sender> bytes\n" into out and returns the length; at most
// kReceiveBufferSize bytes of data are shown. An absent sender is "<nil>".
std::size_t formatLogLine(std::span<char, kMaxLogLine> out,
                          const std::optional<platform::SocketAddress>& sender,
                          std::span<const std::byte> data);

}  // namespace service
