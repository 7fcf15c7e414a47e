#pragma once

// What the socket calls of both systems share: the
// system's sockaddr forms of a SocketAddress, both ways, and setting an
// option. Nothing here prints or retries.

#include <optional>

#include "platform/socket_address.h"
#include "platform/system_sockets.h"

namespace platform {

struct RawAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The address as a sockaddr of `family` (AF_INET or AF_INET6): an IPv4
// address becomes IPv4-mapped in AF_INET6; an IPv6 address keeps its zone
// index as the scope id.
RawAddress toRaw(const SocketAddress& address, int family);

// The address of a sockaddr of `length` bytes, as the system gives one back:
// an IPv4-mapped IPv6 address comes back as IPv4; an IPv6 address keeps its
// scope id as the zone index (the zone's name is not looked up). A family
// other than AF_INET and AF_INET6 gives the empty address; bytes beyond
// `length` are read as zeros.
SocketAddress fromRaw(const sockaddr* address, socklen_t length);
SocketAddress fromRaw(const sockaddr_storage& storage);

// The address a socket is bound to (getsockname); nullopt when the system
// does not tell.
std::optional<SocketAddress> localAddressOf(int fd);

// setsockopt with an int value; false when refused, with the error in errno
// (WSAGetLastError on Windows).
bool setIntOption(int fd, int level, int name, int value);

}  // namespace platform
