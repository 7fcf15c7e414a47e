/*
 * Receives bursts of UDP datagrams on a listener and tunes the listener for them. Free functions
 * ask for a larger receive queue, read the system's limit on it, turn on and read the socket's
 * drop counter, and wait until a datagram can be read; socket errors become a SocketFailure
 * carrying the listener's local address. DatagramBatch keeps fixed receive slots in Slots, re-arms
 * them before each receive, fills them with one non-blocking recvmmsg, then decodes each sender
 * and the highest drop count the datagrams carried. What bytes and from give stays valid only
 * until the next receive overwrites the slots.
 */
#include "platform/udp_batch.h"

#include <fcntl.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/file_descriptor.h"

namespace platform {
namespace {

// Large enough for any UDP datagram, so no answer is cut short.
constexpr std::size_t kDatagramRoom = 65536;
// The largest value SO_RCVBUF takes without overflowing once doubled.
constexpr std::int64_t kMaxBufferRequest = 0x3fffffff;

// A listener has no peer, so the remote half is always left empty.
SocketFailure failure(std::string_view operation, std::string_view step, int error,
                      const Listener& listener) {
  return SocketFailure{operation, step, error, listener.local, std::nullopt};
}

// A family other than IPv4 or IPv6 gives a default SocketAddress; an IPv6 sender keeps its scope
// id so that receive can name the zone.
SocketAddress senderOf(const sockaddr_storage& storage) {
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

}  // namespace

ReceiveBufferResult setReceiveBuffer(const Listener& listener, std::int64_t bytes) {
  ReceiveBufferResult result;
  result.buffer.asked = bytes;
  // Negative requests become 0 and larger ones are cut at kMaxBufferRequest; for example, 4194304
  // passes unchanged and the system then reports 8388608.
  const int value = static_cast<int>(std::clamp<std::int64_t>(bytes, 0, kMaxBufferRequest));
  const int fd = listener.socket.get();
  // The forced option succeeds only with the privilege to pass net.core.rmem_max; on refusal the
  // plain option is tried, which the system silently caps.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof value) == 0) {
    result.buffer.forced = true;
  } else if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value) != 0) {
    result.failure = failure("listen", "setsockopt", errno, listener);
    return result;
  }
  int granted = 0;
  socklen_t length = sizeof granted;
  // A failed read-back is no failure: granted stays 0, meaning unknown.
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) == 0) {
    result.buffer.granted = granted;
  }
  return result;
}

std::optional<std::int64_t> receiveBufferLimit() {
  FileDescriptor file(::open("/proc/sys/net/core/rmem_max", O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return std::nullopt;
  }
  std::array<char, 32> text{};
  // One read of at most 32 bytes; from_chars stops at the trailing newline, so "4194304\n" gives
  // 4194304.
  const ssize_t n = ::read(file.get(), text.data(), text.size());
  if (n <= 0) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + n, value);
  if (error != std::errc{} || stop == text.data()) {
    return std::nullopt;
  }
  return value;
}

std::optional<SocketFailure> countDrops(const Listener& listener) {
  const int on = 1;
  if (::setsockopt(listener.socket.get(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0) {
    return failure("listen", "setsockopt", errno, listener);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> dropCount(const Listener& listener) {
  std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
  socklen_t length = sizeof info;
  // The length check makes sure the system filled the drops entry, since an older kernel may
  // return fewer fields.
  if (::getsockopt(listener.socket.get(), SOL_SOCKET, SO_MEMINFO, info.data(), &length) != 0 ||
      length < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) {
    return std::nullopt;
  }
  return info[SK_MEMINFO_DROPS];
}

std::optional<SocketFailure> waitReadable(const Listener& listener,
                                          std::chrono::nanoseconds timeout) {
  // A negative timeout becomes an immediate check; 1.5 s splits into {1, 500000000}.
  if (timeout < std::chrono::nanoseconds::zero()) {
    timeout = std::chrono::nanoseconds::zero();
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timespec limit{static_cast<time_t>(seconds.count()),
                       static_cast<long>((timeout - seconds).count())};
  pollfd waiting{listener.socket.get(), POLLIN, 0};
  // Readable, timed out and interrupted by a signal all give nullopt, so the caller tells them
  // apart only by receiving.
  if (::ppoll(&waiting, 1, &limit, nullptr) < 0 && errno != EINTR) {
    return failure("read", "ppoll", errno, listener);
  }
  return std::nullopt;
}

// One receive slot per datagram: its buffer, the sender's address and room
// for the drop count that comes with it.
struct DatagramBatch::Slots {
  explicit Slots(std::size_t capacity)
      : room(std::make_unique_for_overwrite<std::byte[]>(capacity * kDatagramRoom)),
        vectors(capacity),
        headers(capacity),
        addresses(capacity),
        controls(capacity) {}

  // Room for exactly one control message carrying a 32-bit value, the drop count; the alignment
  // lets CMSG_FIRSTHDR read the buffer as a cmsghdr.
  static constexpr std::size_t kControlRoom = CMSG_SPACE(sizeof(std::uint32_t));
  struct alignas(cmsghdr) Control {
    std::array<std::byte, kControlRoom> bytes;
  };

  // Left uninitialised: pages are touched only as datagrams fill them.
  std::unique_ptr<std::byte[]> room;
  std::vector<iovec> vectors;
  std::vector<mmsghdr> headers;
  std::vector<sockaddr_storage> addresses;
  std::vector<Control> controls;
  // Interface names of IPv6 zones seen last, so that a burst of link-local
  // senders costs one lookup.
  std::uint32_t namedIndex = 0;
  // Filled with at most 15 bytes, so the last byte stays a terminator.
  std::array<char, 16> name{};
  bool nameKnown = false;
};

DatagramBatch::DatagramBatch(std::size_t capacity)
    : slots_(std::make_unique<Slots>(capacity)), from_(capacity) {}

DatagramBatch::~DatagramBatch() = default;

DatagramBatch::Result DatagramBatch::receive(const Listener& listener) {
  Slots& slots = *slots_;
  const std::size_t capacity = slots.headers.size();
  for (std::size_t i = 0; i < capacity; ++i) {
    slots.vectors[i] = {slots.room.get() + i * kDatagramRoom, kDatagramRoom};
    msghdr& header = slots.headers[i].msg_hdr;
    // recvmmsg rewrites the lengths and flags of every header it fills, so all slots are re-armed
    // on each call; without this a short control length left from one receive would cut the next
    // one's control data.
    header = msghdr{};
    header.msg_name = &slots.addresses[i];
    header.msg_namelen = sizeof(sockaddr_storage);
    header.msg_iov = &slots.vectors[i];
    header.msg_iovlen = 1;
    header.msg_control = slots.controls[i].bytes.data();
    header.msg_controllen = Slots::kControlRoom;
    slots.headers[i].msg_len = 0;
  }
  // Cleared so that the batch reports only drop counts its own datagrams carried.
  dropCount_.reset();
  const int n = ::recvmmsg(listener.socket.get(), slots.headers.data(),
                           static_cast<unsigned>(capacity), MSG_DONTWAIT, nullptr);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      // Nothing waiting or a signal is an empty batch, not a failure.
      return {};
    }
    return {0, failure("read", "recvmmsg", errno, listener)};
  }
  const auto count = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < count; ++i) {
    msghdr& header = slots.headers[i].msg_hdr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
          c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
        std::uint32_t drops = 0;
        std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
        // The count only grows (modulo 2^32) while the batch is queued.
        if (!dropCount_ || static_cast<std::int32_t>(drops - *dropCount_) > 0) {
          dropCount_ = drops;
        }
      }
    }
    SocketAddress& from = from_[i];
    from = senderOf(slots.addresses[i]);
    if (!from.ip.isV4() && from.ip.scopeId != 0) {
      // The cached name lives in Slots and so outlasts this receive; only one index is remembered,
      // so senders alternating between two zones cost a lookup each.
      if (!slots.nameKnown || slots.namedIndex != from.ip.scopeId) {
        ifreq request{};
        request.ifr_ifindex = static_cast<int>(from.ip.scopeId);
        slots.name = {};
        // When the lookup fails the name stays empty and is still cached under this index.
        if (::ioctl(listener.socket.get(), SIOCGIFNAME, &request) == 0) {
          std::memcpy(slots.name.data(), request.ifr_name, slots.name.size() - 1);
        }
        slots.namedIndex = from.ip.scopeId;
        slots.nameKnown = true;
      }
      from.ip.zoneName = slots.name;
    }
  }
  return {count, std::nullopt};
}

std::span<const std::byte> DatagramBatch::bytes(std::size_t i) const {
  // Slots past the last receive's count were re-armed with length 0, so they give an empty span.
  return {slots_->room.get() + i * kDatagramRoom, slots_->headers[i].msg_len};
}

const SocketAddress& DatagramBatch::from(std::size_t i) const {
  // Entries past the last receive's count keep senders from an earlier receive.
  return from_[i];
}

}  // namespace platform
