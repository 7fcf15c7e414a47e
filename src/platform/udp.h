#pragma once

// UDP sockets. Two kinds, each a move-only owner of its descriptor with the
// addresses it was opened with: a Listener is bound and receives, a
// Connection is connected and sends. Every operation is one system call (plus
// the address lookups it needs) and gives a Result whose failure half is a
// SocketFailure, which names the operation and the failing step for the
// failure text; nothing here prints or retries. Conversions between
// SocketAddress and the system's sockaddr forms live in udp.cpp, so new
// operations on these sockets (a batch receive into several Datagrams, say)
// belong there too; waiting for a datagram is in platform/wait.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_descriptor.h"
#include "platform/result.h"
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
// no failure of the listen.
inline constexpr int kListenReceiveBuffer = 4 * 1024 * 1024;
Result<Listener, SocketFailure> listenUdp(std::int64_t port);

// One received datagram: its first `length` bytes are in its slot of the
// buffer given to receiveDatagrams, the rest discarded by the system.
struct Datagram {
  std::size_t length = 0;
  SocketAddress from;
};

// The most datagrams that one receiveDatagrams call takes.
inline constexpr std::size_t kMaxBatch = 64;

// Receives up to datagrams.size() datagrams (at most kMaxBatch) with one
// system call: waits without limit for the first, then takes only those that
// are already queued, never waiting for more. Datagram i goes into
// buffer[i * slot, (i + 1) * slot), cut at slot bytes (the system discards the
// rest), and its length and sender into datagrams[i]. An IPv4 sender on the
// dual-stack socket is reported as IPv4; an IPv6 sender's zone is named after
// its interface when the name is known. Gives how many were received,
// at least one. A failure (reported as "recvfrom", the receive step of every
// listener) means nothing was received; an error met after the first datagram
// is reported by the next call.
Result<std::size_t, SocketFailure> receiveDatagrams(const Listener& listener,
                                                    std::span<std::byte> buffer, std::size_t slot,
                                                    std::span<Datagram> datagrams);

// A UDP socket connected to remote with a system-chosen local address and the
// broadcast option on; IPv4 for an IPv4 remote address, IPv6 otherwise.
struct Connection {
  FileDescriptor socket;
  SocketAddress local;
  SocketAddress remote;
};
Result<Connection, SocketFailure> dialUdp(const SocketAddress& remote);

// Sends the bytes as one datagram in one call.
Result<void, SocketFailure> writeDatagram(const Connection& connection, std::string_view bytes);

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
Result<ReceiveBuffer, SocketFailure> setReceiveBuffer(const Listener& listener, std::int64_t bytes);

// net.core.rmem_max: the most an unprivileged process gets; nullopt when it
// cannot be read.
std::optional<std::int64_t> receiveBufferLimit();

// Makes every received datagram carry the count of datagrams the system has
// dropped on this socket so far (SO_RXQ_OVFL).
Result<void, SocketFailure> countDrops(const Listener& listener);

// The socket's drop count now (SO_MEMINFO); it also covers drops after the
// last datagram received. Nullopt when the system does not tell.
std::optional<std::uint32_t> dropCount(const Listener& listener);

// Datagrams received together by one recvmmsg call, without waiting.
class DatagramBatch {
 public:
  // Room for `capacity` datagrams of any size a UDP datagram can have; the
  // memory is touched only as datagrams fill it.
  explicit DatagramBatch(std::size_t capacity);
  ~DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  // Replaces the batch by the datagrams waiting now, at most its capacity,
  // and gives their count: 0 when none waits. The failure's step is
  // "recvmmsg".
  Result<std::size_t, SocketFailure> receive(const Listener& listener);

  std::span<const std::byte> bytes(std::size_t i) const;
  // The sender, as receiveDatagrams reports it.
  const SocketAddress& from(std::size_t i) const;
  // The highest drop count the batch's datagrams carried (see countDrops);
  // nullopt when none carried one.
  std::optional<std::uint32_t> dropCount() const { return dropCount_; }

 private:
  struct Slots;
  std::unique_ptr<Slots> slots_;
  std::vector<SocketAddress> from_;
  std::optional<std::uint32_t> dropCount_;
};

}  // namespace platform
