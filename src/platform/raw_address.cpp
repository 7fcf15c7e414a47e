#include "platform/raw_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace platform {

RawAddress toRaw(const SocketAddress& address, int family) {
  RawAddress raw;
  auto port = htons(static_cast<std::uint16_t>(address.port));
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

}  // namespace platform
