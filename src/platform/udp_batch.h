#pragma once

// Receiving bursts of datagrams on a listener: a large receive buffer, the
// system's count of datagrams it dropped for want of room, and many datagrams
// per system call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/udp.h"

namespace platform {

// The receive buffer a listener got. The system doubles what is asked for,
// for its own bookkeeping, and reports the doubled size.
struct ReceiveBuffer {
  std::int64_t asked = 0;    // bytes asked for
  std::int64_t granted = 0;  // bytes the system reports, 0 when unknown
  bool forced = false;       // asked past net.core.rmem_max (SO_RCVBUFFORCE)
};
struct ReceiveBufferResult {
  ReceiveBuffer buffer;
  std::optional<SocketFailure> failure;  // step "setsockopt"
};
// Asks for `bytes` past the system's limit where the caller may (CAP_NET_ADMIN),
// else up to net.core.rmem_max, which the system applies silently.
ReceiveBufferResult setReceiveBuffer(const Listener& listener, std::int64_t bytes);

// net.core.rmem_max: the most an unprivileged process gets; nullopt when it
// cannot be read.
std::optional<std::int64_t> receiveBufferLimit();

// Makes every received datagram carry the count of datagrams the system has
// dropped on this socket so far (SO_RXQ_OVFL).
std::optional<SocketFailure> countDrops(const Listener& listener);

// The socket's drop count now (SO_MEMINFO); it also covers drops after the
// last datagram received. Nullopt when the system does not tell.
std::optional<std::uint32_t> dropCount(const Listener& listener);

// Waits until a datagram can be read or `timeout` has passed. A signal ends
// the wait early without a failure.
std::optional<SocketFailure> waitReadable(const Listener& listener,
                                          std::chrono::nanoseconds timeout);

// Datagrams received together by one recvmmsg call, without blocking.
class DatagramBatch {
 public:
  // Room for `capacity` datagrams of any size a UDP datagram can have.
  explicit DatagramBatch(std::size_t capacity);
  ~DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  struct Result {
    std::size_t count = 0;  // 0: nothing was waiting
    std::optional<SocketFailure> failure;
  };
  // Replaces the batch by the datagrams waiting now, at most capacity.
  Result receive(const Listener& listener);

  std::span<const std::byte> bytes(std::size_t i) const;
  // The sender, as receiveDatagram reports it (IPv4 for IPv4-mapped senders,
  // the zone named where the name is known).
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
