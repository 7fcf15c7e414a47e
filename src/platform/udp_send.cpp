// How DatagramSender splits its destinations into batches and keeps its two
// sockets, the same on every system; the sockets and the sending itself are
// the system's side (openSocket, sendSameFamily).

#include "platform/udp_send.h"

#include <algorithm>

#include "platform/raw_address.h"
#include "platform/system_sockets.h"

namespace platform {
namespace {

// Any address that is not IPv4 is sent over the IPv6 socket.
int familyOf(const SocketAddress& address) {
  return address.ip.isV4() ? AF_INET : AF_INET6;
}

}  // namespace

DatagramSender::DatagramSender() = default;
DatagramSender::~DatagramSender() = default;

// Each family's socket is opened once and then reused by later sends.
base::Result<int, SocketFailure> DatagramSender::socketFor(int family, const SocketAddress& first) {
  FileDescriptor& fd = family == AF_INET ? ipv4_ : ipv6_;
  if (fd.valid()) {
    return fd.get();
  }
  auto opened = openSocket(family, first);
  if (!opened) {
    return base::Failed{opened.error()};
  }
  const bool configured = family == AF_INET
                              ? setIntOption(opened->get(), SOL_SOCKET, SO_BROADCAST, 1)
                              : setIntOption(opened->get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 1);
  if (!configured) {
    // The opened descriptor is not kept, so the slot stays empty and the next send of this family
    // tries to open a socket again.
    return base::Failed{
        SocketFailure{"dial", "setsockopt", lastSocketError(), std::nullopt, first}};
  }
  // Stored only after configuration succeeded, so a kept socket always has its option set.
  fd = std::move(*opened);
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
  // destinations[0] always matches its own family, so count is at least 1; for IPv4, IPv4, IPv6 it
  // is 2, and for 100 IPv4 destinations it stops at 64.
  const auto sameFamily = std::find_if(
      destinations.begin(), destinations.begin() + std::min(destinations.size(), kMaxSendBatch),
      [family](const Destination& d) { return familyOf(d.to) != family; });
  const auto count = static_cast<std::size_t>(sameFamily - destinations.begin());
  return sendSameFamily(*fd, family, destinations.first(count), bytes);
}

}  // namespace platform
