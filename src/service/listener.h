#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/socket_address.h"

namespace service {

// The port the service listens on; set at most once, at start-up.
extern std::int64_t listerPort;

inline constexpr std::size_t kReceiveBufferSize = 1024;

// Opens the listening socket, prints the banner and then logs every datagram
// and answers every discovery request, without end. Returns only when the
// socket cannot be opened, after printing why.
void serve();

// Formats "<sender> bytes\n" into out, which needs room for
// kMaxLogLine characters, and returns the length. An absent sender is "<nil>".
inline constexpr std::size_t kMaxLogLine = platform::kMaxSocketAddressText + kReceiveBufferSize + 8;
std::size_t formatLogLine(char* out, const std::optional<platform::SocketAddress>& sender,
                          std::span<const std::byte> data);

}  // namespace service
