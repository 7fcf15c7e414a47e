#pragma once

// Sending one datagram to many destinations through one socket per address
// family, many destinations per system call (sendmmsg). Sweeps of networks,
// broadcasts and multicasts on chosen interfaces all leave this way; nothing
// here prints or retries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "platform/file_descriptor.h"
#include "platform/socket_address.h"
#include "platform/udp.h"

namespace platform {

// Where a datagram goes.
struct Destination {
  // An IPv6 address with a zone (link-local, or a link-scoped multicast such
  // as ff02::1) leaves by the zone's interface.
  SocketAddress to;
  // An IPv4 datagram leaves by this interface (IP_PKTINFO), whatever the
  // routes say, so that a broadcast reaches the link it is meant for; 0:
  // as routed.
  std::uint32_t interfaceIndex = 0;
  // An IPv6 datagram leaves from this address of this host (IPV6_PKTINFO),
  // so that the answers come back to it; nullopt: the system chooses.
  std::optional<IpAddress> source = std::nullopt;
};

// Whether a Destination's IPv6 source is honoured: the Windows side sends
// every datagram from the address the system chooses.
#ifdef _WIN32
inline constexpr bool kSendsFromSourceAsked = false;
#else
inline constexpr bool kSendsFromSourceAsked = true;
#endif

// The most destinations one send takes.
inline constexpr std::size_t kMaxSendBatch = 64;

// An IPv4 socket with the broadcast option on, and an IPv6 one whose
// multicasts stay on the link (hop limit 1), each opened when first needed,
// so that a host without IPv6 still sends IPv4 and the other way round.
class DatagramSender {
 public:
  DatagramSender();
  ~DatagramSender();
  DatagramSender(const DatagramSender&) = delete;
  DatagramSender& operator=(const DatagramSender&) = delete;

  // Sends `bytes` to destinations[0] and to the destinations that follow it
  // with the same address family, at most kMaxSendBatch, with one system
  // call that never waits. Gives how many were sent, from the first on: at
  // least one (0 only for no destinations). A failure concerns
  // destinations[0] alone: its family's socket could not be opened
  // (operation "dial", step "socket" or "setsockopt") or the system refused
  // to send to it ("write", step "sendmmsg"); the caller goes on after it
  // with destinations[1]. The error EAGAIN (step "sendmmsg") says instead
  // that the socket's send buffer is full for now: the same destinations can
  // be sent again once the system has sent, or dropped, what it holds.
  base::Result<std::size_t, SocketFailure> send(std::span<const Destination> destinations,
                                                std::string_view bytes);

 private:
  // The socket for `family`, opened on first use.
  base::Result<int, SocketFailure> socketFor(int family, const SocketAddress& first);

  // The system's side (udp_send_linux.cpp, udp_send_windows.cpp): a new UDP
  // socket of `family` whose sends never wait (a failure: operation "dial",
  // about `first`); and one send of `bytes` to each of `destinations`, all of
  // `family` and at most kMaxSendBatch, as DatagramSender::send says.
  static base::Result<FileDescriptor, SocketFailure> openSocket(int family,
                                                                const SocketAddress& first);
  static base::Result<std::size_t, SocketFailure> sendSameFamily(
      int fd, int family, std::span<const Destination> destinations, std::string_view bytes);

  FileDescriptor ipv4_;
  FileDescriptor ipv6_;
};

}  // namespace platform
