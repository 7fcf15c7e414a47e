/*
 * Converts between SocketAddress and the system's sockaddr forms by copying through sockaddr_in or
 * sockaddr_in6 with memcpy, and wraps getsockname and setsockopt. toRaw writes into a
 * sockaddr_storage with its length. fromRaw reads the family tag and copies the matching struct
 * back out, and localAddressOf passes getsockname's result to fromRaw.
 */
#include "platform/raw_address.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform {

RawAddress toRaw(const SocketAddress& address, int family) {
  RawAddress raw;
  // The port is cut to 16 bits and put in network byte order.
  auto port = htons(static_cast<std::uint16_t>(address.port));
  // Any family other than AF_INET is written as AF_INET6.
  if (family == AF_INET) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = port;
    std::memcpy(&in.sin_addr, address.ip.bytes.data(), 4);
    std::memcpy(&raw.storage, &in, sizeof in);
    raw.length = sizeof in;
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = port;
    if (address.ip.isV4()) {
      in6.sin6_addr.s6_addr[10] = 0xff;
      in6.sin6_addr.s6_addr[11] = 0xff;
      std::memcpy(&in6.sin6_addr.s6_addr[12], address.ip.bytes.data(), 4);
    } else {
      std::memcpy(&in6.sin6_addr, address.ip.bytes.data(), 16);
      in6.sin6_scope_id = address.ip.scopeId;
    }
    std::memcpy(&raw.storage, &in6, sizeof in6);
    raw.length = sizeof in6;
  }
  return raw;
}

SocketAddress fromRaw(const sockaddr* address, socklen_t length) {
  sockaddr_storage storage{};
  // At most sizeof storage bytes are copied; the rest of storage stays zero.
  std::memcpy(&storage, address, std::min<std::size_t>(length, sizeof storage));
  return fromRaw(storage);
}

SocketAddress fromRaw(const sockaddr_storage& storage) {
  SocketAddress address;
  if (storage.ss_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, &storage, sizeof in);
    address.ip.length = 4;
    std::memcpy(address.ip.bytes.data(), &in.sin_addr, 4);
    address.port = ntohs(in.sin_port);
  } else if (storage.ss_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, &storage, sizeof in6);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, 16);
    address.ip = unmapV4(ipv6Address(bytes, in6.sin6_scope_id));
    address.port = ntohs(in6.sin6_port);
  }
  return address;
}

std::optional<SocketAddress> localAddressOf(int fd) {
  RawAddress raw;
  // getsockname needs the buffer's size on entry, and it replaces it with the address's size.
  raw.length = sizeof raw.storage;
  if (::getsockname(nativeSocket(fd), reinterpret_cast<sockaddr*>(&raw.storage), &raw.length) !=
      0) {
    return std::nullopt;
  }
  return fromRaw(raw.storage);
}

bool setIntOption(int fd, int level, int name, int value) {
  // The const char* cast fits Windows' setsockopt and still converts to POSIX's const void*.
  return ::setsockopt(nativeSocket(fd), level, name, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0;
}

}  // namespace platform
