// Sending on Linux: sendmmsg, each datagram steered by its own control
// message.

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/raw_address.h"
#include "platform/udp_send.h"

namespace platform {
namespace {

// Room for the one control message a datagram may carry.
struct alignas(cmsghdr) PacketInfo {
  std::array<std::byte, CMSG_SPACE(std::max(sizeof(in_pktinfo), sizeof(in6_pktinfo)))> bytes;
};

// Puts `info` in the message as its one control message.
template <typename Info>
void attach(msghdr& header, PacketInfo& room, int level, int type, const Info& info) {
  room = PacketInfo{};
  header.msg_control = room.bytes.data();
  header.msg_controllen = CMSG_SPACE(sizeof info);
  cmsghdr* control = CMSG_FIRSTHDR(&header);
  control->cmsg_level = level;
  control->cmsg_type = type;
  control->cmsg_len = CMSG_LEN(sizeof info);
  std::memcpy(CMSG_DATA(control), &info, sizeof info);
}

// Makes the message leave by interface `index`: IP_PKTINFO with ipi_ifindex
// set and no source address of our choosing (man 7 ip).
void leaveBy(msghdr& header, PacketInfo& room, std::uint32_t index) {
  in_pktinfo info{};
  info.ipi_ifindex = static_cast<int>(index);
  attach(header, room, IPPROTO_IP, IP_PKTINFO, info);
}

// Makes the message leave from `source` (IPV6_PKTINFO, man 7 ipv6); the
// interface stays the one of the destination's zone.
void leaveFrom(msghdr& header, PacketInfo& room, const IpAddress& source) {
  in6_pktinfo info{};
  std::memcpy(&info.ipi6_addr, source.bytes.data(), sizeof info.ipi6_addr);
  attach(header, room, IPPROTO_IPV6, IPV6_PKTINFO, info);
}

}  // namespace

base::Result<FileDescriptor, SocketFailure> DatagramSender::openSocket(int family,
                                                                       const SocketAddress& first) {
  FileDescriptor opened(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!opened.valid()) {
    return base::Failed{SocketFailure{"dial", "socket", errno, std::nullopt, first}};
  }
  return opened;
}

base::Result<std::size_t, SocketFailure> DatagramSender::sendSameFamily(
    int fd, int family, std::span<const Destination> destinations, std::string_view bytes) {
  const std::size_t count = destinations.size();
  iovec payload{const_cast<char*>(bytes.data()), bytes.size()};
  std::array<mmsghdr, kMaxSendBatch> messages{};
  std::array<RawAddress, kMaxSendBatch> addresses;
  std::array<PacketInfo, kMaxSendBatch> controls;
  for (std::size_t i = 0; i < count; ++i) {
    addresses[i] = toRaw(destinations[i].to, family);
    msghdr& header = messages[i].msg_hdr;
    header.msg_name = &addresses[i].storage;
    header.msg_namelen = addresses[i].length;
    header.msg_iov = &payload;
    header.msg_iovlen = 1;
    if (family == AF_INET && destinations[i].interfaceIndex != 0) {
      leaveBy(header, controls[i], destinations[i].interfaceIndex);
    } else if (family == AF_INET6 && destinations[i].source) {
      leaveFrom(header, controls[i], *destinations[i].source);
    }
  }
  // Never waiting: a send buffer held by datagrams that wait for a
  // neighbour must not stop the caller from reading answers meanwhile.
  const int sent = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
  if (sent < 0) {
    return base::Failed{
        SocketFailure{"write", "sendmmsg", errno, std::nullopt, destinations[0].to}};
  }
  return static_cast<std::size_t>(sent);
}

}  // namespace platform
