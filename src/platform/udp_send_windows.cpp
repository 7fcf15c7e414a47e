// Sending on Windows: the same two sockets as on Linux, but one sendto per
// destination (Winsock has no sendmmsg), each call still sending the whole
// batch of one family before it returns. An IPv4 datagram leaves by its
// interface through IP_UNICAST_IF (the index in network byte order), which
// also steers broadcasts; an IPv6 multicast leaves by its zone's interface
// through IPV6_MULTICAST_IF. Either option is set only when the interface
// differs from the previous datagram's. Both sockets are non-blocking
// (FIONBIO), so no send waits: WSAEWOULDBLOCK comes back as EAGAIN, a send
// buffer that is full for now, as on Linux. A Destination's IPv6 source is
// not honoured (kSendsFromSourceAsked): the system chooses it.

#include "platform/raw_address.h"
#include "platform/system_sockets.h"
#include "platform/udp_send.h"

namespace platform {
namespace {

bool isMulticast(const IpAddress& ip) {
  return !ip.isV4() && ip.bytes[0] == 0xff;
}

}  // namespace

base::Result<FileDescriptor, SocketFailure> DatagramSender::openSocket(int family,
                                                                       const SocketAddress& first) {
  auto fail = [&](std::string_view step, int error) {
    return base::Failed{SocketFailure{"dial", step, error, std::nullopt, first}};
  };
  if (const int error = windows::startWinsock(); error != 0) {
    return fail("socket", windows::errnoOfWinsock(error));
  }
  const SOCKET socket = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) {
    return fail("socket", lastSocketError());
  }
  FileDescriptor opened(windows::descriptorOf(socket));
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
    return fail("ioctlsocket", lastSocketError());
  }
  return opened;
}

base::Result<std::size_t, SocketFailure> DatagramSender::sendSameFamily(
    int fd, int family, std::span<const Destination> destinations, std::string_view bytes) {
  const SOCKET socket = windows::socketOf(fd);
  const std::size_t count = destinations.size();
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
        set = setIntOption(fd, IPPROTO_IP, IP_UNICAST_IF, static_cast<int>(htonl(wanted)));
      }
    } else if (isMulticast(destination.to.ip)) {
      wanted = destination.to.ip.scopeId;
      if (wanted != current) {
        set = setIntOption(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(wanted));
      }
    } else {
      wanted = current;
    }
    const RawAddress raw = toRaw(destination.to, family);
    if (!set || ::sendto(socket, bytes.data(), static_cast<int>(bytes.size()), 0,
                         reinterpret_cast<const sockaddr*>(&raw.storage), raw.length) < 0) {
      if (sent == 0) {
        return base::Failed{SocketFailure{"write", set ? "sendto" : "setsockopt", lastSocketError(),
                                          std::nullopt, destination.to}};
      }
      break;
    }
    current = wanted;
  }
  return sent;
}

}  // namespace platform
