#pragma once

// UDP sockets. Two kinds, each a move-only owner of its descriptor with the
// addresses it was opened with: a Listener is bound and receives, a
// Connection is connected and sends. Every operation is one system call (plus
// the address lookups it needs) and gives a Result whose failure half is a
// SocketFailure, which names the operation and the failing step for the
// failure text; nothing here prints or retries. Conversions between
// SocketAddress and the system's sockaddr forms live in udp.cpp, so new
// operations on these sockets belong there too; waiting for a datagram is in
// platform/wait.h.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/file_descriptor.h"
#include "platform/socket_address.h"

namespace platform {

// What went wrong in a socket operation, with the addresses known at the time.
struct SocketFailure {
  std::string_view operation;  // "listen", "read", "dial" or "write"
  std::string_view step;       // "socket", "setsockopt", "bind", "recvfrom", "poll", "connect",
                               // "write", "sendmmsg"
  int error = 0;               // errno
  std::optional<SocketAddress> local;
  std::optional<SocketAddress> remote;
};

// "<operation> udp[ local][->remote| remote]: <step>: <error text>"
std::string failureText(const SocketFailure& failure);

// Upper bound of failureText's length: the longest operation and step, two
// socket address texts and the longest error text.
inline constexpr std::size_t kMaxFailureText = 320;

struct Listener {
  FileDescriptor socket;
  SocketAddress local;  // as the system reports it after binding
};

// A UDP socket bound to the unspecified address and port, with the broadcast
// option on and no address reuse: one dual-stack IPv6 socket (IPv6-only off)
// where the host can make one, an IPv4 socket otherwise. A port outside
// 0..65535 is refused with EINVAL before the system is asked. Every failure
// names the requested address as 0.0.0.0 and the port. The socket asks for a
// receive queue of kListenReceiveBuffer bytes (the kernel caps the request at
// net.core.rmem_max and doubles it for its bookkeeping), unless its default is
// already as large as that would make it; a refusal leaves the default and is
// no failure of the listen. The socket also asks the kernel to stamp every
// datagram with its arrival time (SO_TIMESTAMPNS, see DatagramBatch); a
// refusal leaves datagrams without a stamp.
inline constexpr int kListenReceiveBuffer = 4 * 1024 * 1024;
base::Result<Listener, SocketFailure> listenUdp(std::int64_t port);

// The most datagrams that the service takes with one receive.
inline constexpr std::size_t kMaxBatch = 64;

// A UDP socket connected to remote with a system-chosen local address and the
// broadcast option on; IPv4 for an IPv4 remote address, IPv6 otherwise.
struct Connection {
  FileDescriptor socket;
  SocketAddress local;
  SocketAddress remote;
};
base::Result<Connection, SocketFailure> dialUdp(const SocketAddress& remote);

// Sends the bytes as one datagram in one call.
base::Result<void, SocketFailure> writeDatagram(const Connection& connection,
                                                std::string_view bytes);

// ---- Bursts of datagrams on a listener: a large receive buffer, the
// system's count of datagrams it dropped for want of room, and many datagrams
// per system call.

// The receive buffer a listener got. The system doubles what is asked for,
// for its own bookkeeping, and reports the doubled size.
struct ReceiveBuffer {
  std::int64_t asked = 0;    // bytes asked for
  std::int64_t granted = 0;  // bytes the system reports, 0 when unknown
  bool forced = false;       // asked past net.core.rmem_max (SO_RCVBUFFORCE)
};
// Asks for `bytes` past the system's limit where the caller may
// (CAP_NET_ADMIN), else up to net.core.rmem_max, which the system applies
// silently. The failure's step is "setsockopt".
base::Result<ReceiveBuffer, SocketFailure> setReceiveBuffer(const Listener& listener,
                                                            std::int64_t bytes);

// net.core.rmem_max: the most an unprivileged process gets; nullopt when it
// cannot be read.
std::optional<std::int64_t> receiveBufferLimit();

// Makes every received datagram carry the count of datagrams the system has
// dropped on this socket so far (SO_RXQ_OVFL).
base::Result<void, SocketFailure> countDrops(const Listener& listener);

// The socket's drop count now (SO_MEMINFO); it also covers drops after the
// last datagram received. Nullopt when the system does not tell.
std::optional<std::uint32_t> dropCount(const Listener& listener);

// Makes every received datagram carry the index of the interface it came in
// on (IP_PKTINFO, and IPV6_RECVPKTINFO on an IPv6 socket), which
// DatagramBatch::interfaceIndex reports. The failure's step is "setsockopt".
base::Result<void, SocketFailure> reportArrivalInterface(const Listener& listener);

// Datagrams received together by one recvmmsg call, each with its sender, the
// time the kernel received it and, when asked for, the interface it came in
// on. One core with two ways to call it: the service's, which waits for the
// first datagram, and the client's, which never waits. Within one receive an
// interface's name is looked up once for every sender's zone; the next
// receive looks again, so a renamed interface is seen at once.
class DatagramBatch {
 public:
  // The largest UDP datagram, so that nothing is cut.
  static constexpr std::size_t kLargestDatagram = 65536;

  // Room for `capacity` datagrams, each cut at `room` bytes (the system
  // discards the rest); the memory is touched only as datagrams fill it.
  explicit DatagramBatch(std::size_t capacity, std::size_t room = kLargestDatagram);
  ~DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  // The service's receive: waits without limit for the first datagram, then
  // takes only those already queued (MSG_WAITFORONE), at most the capacity.
  // Gives their count, at least one. A failure (operation "read", step
  // "recvfrom", the receive step of every listener) means nothing was
  // received; an error met after the first datagram is reported by the next
  // call.
  base::Result<std::size_t, SocketFailure> receiveWaitingForOne(const Listener& listener);

  // The client's receive: replaces the batch by the datagrams waiting now, at
  // most its capacity, and gives their count: 0 when none waits (or a signal
  // came first). The failure's step is "recvmmsg".
  base::Result<std::size_t, SocketFailure> receive(const Listener& listener);

  // The bytes received of datagram i, at most `room`.
  std::span<const std::byte> bytes(std::size_t i) const;
  // The sender. An IPv4 sender on the dual-stack socket is reported as IPv4;
  // an IPv6 sender's zone is named after its interface when the name is
  // known.
  const SocketAddress& from(std::size_t i) const;
  // When the kernel received it, on the system's real-time clock
  // (CLOCK_REALTIME, which the kernel stamps with); nullopt without a stamp.
  std::optional<std::chrono::system_clock::time_point> arrival(std::size_t i) const;
  // The index of the interface it came in on (see reportArrivalInterface);
  // 0 when not known.
  std::uint32_t interfaceIndex(std::size_t i) const;
  // The highest drop count the batch's datagrams carried (see countDrops);
  // nullopt when none carried one.
  std::optional<std::uint32_t> dropCount() const { return dropCount_; }

 private:
  struct Slots;
  // One recvmmsg with `flags`; the count, or the errno.
  base::Result<std::size_t, int> receiveWith(const Listener& listener, int flags);

  std::unique_ptr<Slots> slots_;
  std::optional<std::uint32_t> dropCount_;
};

}  // namespace platform
