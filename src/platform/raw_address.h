#pragma once

// The system's sockaddr forms of a SocketAddress, for the socket calls of
// udp.cpp and udp_send.cpp.

#include <sys/socket.h>

#include "platform/socket_address.h"

namespace platform {

struct RawAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The address as a sockaddr of `family` (AF_INET or AF_INET6): an IPv4
// address becomes IPv4-mapped in AF_INET6; an IPv6 address keeps its zone
// index as the scope id.
RawAddress toRaw(const SocketAddress& address, int family);

}  // namespace platform
