// Sending on Windows: the same two sockets as on Linux, but one sendto per
// destination (Winsock has no sendmmsg), each call still sending the whole
// batch of one family before it returns. An IPv4 datagram leaves by its
// interface through IP_UNICAST_IF (the index in network byte order), which
// also steers broadcasts; an IPv6 multicast leaves by its zone's interface
// through IPV6_MULTICAST_IF. Either option is set only when the interface
// differs from the previous datagram's.

#include <algorithm>
#include <cerrno>

#include "platform/udp_send.h"
#include "platform/windows_system.h"

namespace platform {
namespace {

int familyOf(const SocketAddress& address) {
  return address.ip.isV4() ? AF_INET : AF_INET6;
}

bool setIntOption(SOCKET socket, int level, int name, DWORD value) {
  return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) ==
         0;
}

bool isMulticast(const IpAddress& ip) {
  return !ip.isV4() && ip.bytes[0] == 0xff;
}

}  // namespace

DatagramSender::DatagramSender() = default;
DatagramSender::~DatagramSender() = default;

base::Result<int, SocketFailure> DatagramSender::socketFor(int family, const SocketAddress& first) {
  FileDescriptor& fd = family == AF_INET ? ipv4_ : ipv6_;
  if (fd.valid()) {
    return fd.get();
  }
  auto fail = [&](std::string_view step, int error) {
    return base::Failed{SocketFailure{"dial", step, error, std::nullopt, first}};
  };
  if (const int error = windows::startWinsock(); error != 0) {
    return fail("socket", windows::errnoOfWinsock(error));
  }
  const SOCKET socket = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) {
    return fail("socket", windows::errnoOfWinsock(WSAGetLastError()));
  }
  FileDescriptor opened(windows::descriptorOf(socket));
  const bool configured = family == AF_INET
                              ? setIntOption(socket, SOL_SOCKET, SO_BROADCAST, 1)
                              : setIntOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 1);
  if (!configured) {
    return fail("setsockopt", windows::errnoOfWinsock(WSAGetLastError()));
  }
  fd = std::move(opened);
  return fd.get();
}

base::Result<std::size_t, SocketFailure> DatagramSender::send(
    std::span<const Destination> destinations, std::string_view bytes) {
  if (destinations.empty()) {
    return std::size_t{0};
  }
  const int family = familyOf(destinations[0].to);
  const auto fd = socketFor(family, destinations[0].to);
  if (!fd) {
    return base::Failed{fd.error()};
  }
  const SOCKET socket = windows::socketOf(*fd);
  const auto sameFamily = std::find_if(
      destinations.begin(), destinations.begin() + std::min(destinations.size(), kMaxSendBatch),
      [family](const Destination& d) { return familyOf(d.to) != family; });
  const auto count = static_cast<std::size_t>(sameFamily - destinations.begin());

  // The interface the socket is set to leave by; none at first (as routed).
  std::uint32_t current = 0;
  std::size_t sent = 0;
  for (; sent < count; ++sent) {
    const Destination& destination = destinations[sent];
    std::uint32_t wanted = 0;
    bool set = true;
    if (family == AF_INET) {
      wanted = destination.interfaceIndex;
      if (wanted != current) {
        set = setIntOption(socket, IPPROTO_IP, IP_UNICAST_IF, htonl(wanted));
      }
    } else if (isMulticast(destination.to.ip)) {
      wanted = destination.to.ip.scopeId;
      if (wanted != current) {
        set = setIntOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, wanted);
      }
    } else {
      wanted = current;
    }
    int length = 0;
    const sockaddr_storage raw = windows::rawOf(destination.to, length);
    if (!set || ::sendto(socket, bytes.data(), static_cast<int>(bytes.size()), 0,
                         reinterpret_cast<const sockaddr*>(&raw), length) < 0) {
      if (sent == 0) {
        return base::Failed{SocketFailure{"write", set ? "sendto" : "setsockopt",
                                          windows::errnoOfWinsock(WSAGetLastError()), std::nullopt,
                                          destination.to}};
      }
      break;
    }
    current = wanted;
  }
  return sent;
}

}  // namespace platform
