/*
 * Opens UDP sockets on Linux: listenUdp binds a wildcard listener, preferring one dual-stack IPv6
 * socket and falling back to IPv4, and dialUdp connects a socket to one peer. Further calls tune a
 * listener with a larger receive buffer, drop counting through SO_RXQ_OVFL and SO_MEMINFO, and
 * arrival-interface reports; the latter two show up in received datagrams only once enabled.
 * DatagramBatch owns reusable slots and reads many datagrams per recvmmsg call, decoding each
 * sender and each set of control messages for the accessors that follow. Failures carry the
 * operation, step, errno and the addresses involved.
 */
#include "platform/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/interface_names.h"
#include "platform/raw_address.h"
#include "text/decimal.h"

namespace platform {
namespace {

// A deeper receive queue lets datagrams wait while a reply holds up the loop.
// The default is kept when it is already as large as the request would make
// it (an administrator's choice), so the request never shrinks the queue; a
// refused request changes nothing.
void deepenReceiveQueue(int fd) {
  int current = 0;
  socklen_t length = sizeof current;
  // Linux reports SO_RCVBUF doubled from what was set, so the comparison is with twice the
  // request.
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &length) != 0 ||
      current >= 2 * kListenReceiveBuffer) {
    return;
  }
  setIntOption(fd, SOL_SOCKET, SO_RCVBUF, kListenReceiveBuffer);
}

// An IPv6 socket with the IPv6-only option off, which serves IPv4 as well;
// an invalid descriptor when the host cannot make one (no IPv6 in the kernel,
// the family refused). Nothing here depends on an address being configured:
// early in boot even loopback may not be up yet.
FileDescriptor dualStackSocket() {
  FileDescriptor fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // A socket that cannot turn IPv6-only off would miss IPv4 traffic, so it is discarded and the
  // caller falls back to IPv4.
  if (fd.valid() && !setIntOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 0)) {
    fd.reset();
  }
  return fd;
}

// The largest value SO_RCVBUF takes without overflowing once doubled.
constexpr std::int64_t kMaxBufferRequest = 0x3fffffff;

SocketFailure listenerFailure(std::string_view operation, std::string_view step, int error,
                              const Listener& listener) {
  return SocketFailure{operation, step, error, listener.local, std::nullopt};
}

}  // namespace

base::Result<Listener, SocketFailure> listenUdp(std::int64_t port) {
  SocketAddress requested{ipv4Address(0, 0, 0, 0), port};
  auto fail = [&](std::string_view step, int error) {
    return base::Failed{SocketFailure{"listen", step, error, requested, std::nullopt}};
  };
  // Out-of-range ports fail before any socket is made, reported as a bind failure with EINVAL.
  if (port < 0 || port > 65535) {
    return fail("bind", EINVAL);
  }

  int family = AF_INET6;
  FileDescriptor fd = dualStackSocket();
  if (!fd.valid()) {
    family = AF_INET;
    fd = FileDescriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
      return fail("socket", errno);
    }
  }
  if (!setIntOption(fd.get(), SOL_SOCKET, SO_BROADCAST, 1)) {
    return fail("setsockopt", errno);
  }
  deepenReceiveQueue(fd.get());
  // Without the stamp a datagram's age is unknown, which is no failure.
  setIntOption(fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, 1);
  // Binds the unspecified address of the socket's own family; "::" on the dual-stack socket also
  // takes IPv4 datagrams.
  SocketAddress unspecified{family == AF_INET6 ? ipv6Address({}) : ipv4Address(0, 0, 0, 0), port};
  RawAddress raw = toRaw(unspecified, family);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&raw.storage), raw.length) != 0) {
    return fail("bind", errno);
  }
  // With port 0 the kernel picks the port, and reading the address back reports it; if that read
  // fails, the requested wildcard is kept.
  SocketAddress local = localAddressOf(fd.get()).value_or(unspecified);
  return Listener{std::move(fd), local};
}

base::Result<Connection, SocketFailure> dialUdp(const SocketAddress& remote) {
  // Unmapping lets a ::ffff:a.b.c.d target use a plain IPv4 socket.
  SocketAddress target{unmapV4(remote.ip), remote.port};
  auto fail = [&](std::string_view step, int error) {
    return base::Failed{SocketFailure{"dial", step, error, std::nullopt, target}};
  };
  int family = target.ip.isV4() ? AF_INET : AF_INET6;
  FileDescriptor fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return fail("socket", errno);
  }
  if (!setIntOption(fd.get(), SOL_SOCKET, SO_BROADCAST, 1)) {
    return fail("setsockopt", errno);
  }
  RawAddress raw = toRaw(target, family);
  // Connecting a UDP socket sends nothing: it fixes the peer for later writes and lets the kernel
  // pick the local address that is read just after.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&raw.storage), raw.length) != 0) {
    return fail("connect", errno);
  }
  SocketAddress local = localAddressOf(fd.get()).value_or(SocketAddress{});
  nameZone(fd.get(), local.ip);
  return Connection{std::move(fd), local, target};
}

base::Result<void, SocketFailure> writeDatagram(const Connection& connection,
                                                std::string_view bytes) {
  // The whole view goes out as one datagram to the connected peer.
  if (::write(connection.socket.get(), bytes.data(), bytes.size()) < 0) {
    return base::Failed{
        SocketFailure{"write", "write", errno, connection.local, connection.remote}};
  }
  return {};
}

base::Result<ReceiveBuffer, SocketFailure> setReceiveBuffer(const Listener& listener,
                                                            std::int64_t bytes) {
  ReceiveBuffer buffer;
  buffer.asked = bytes;
  // Negative requests become 0 and huge ones 0x3fffffff; asking for 5000000000 sets 1073741823,
  // while asked still records 5000000000.
  const int value = static_cast<int>(std::clamp<std::int64_t>(bytes, 0, kMaxBufferRequest));
  const int fd = listener.socket.get();
  // SO_RCVBUFFORCE passes the rmem_max limit but needs privilege; without it, SO_RCVBUF is tried,
  // which the kernel caps at rmem_max without failing.
  if (setIntOption(fd, SOL_SOCKET, SO_RCVBUFFORCE, value)) {
    buffer.forced = true;
  } else if (!setIntOption(fd, SOL_SOCKET, SO_RCVBUF, value)) {
    return base::Failed{listenerFailure("listen", "setsockopt", errno, listener)};
  }
  int granted = 0;
  socklen_t length = sizeof granted;
  // granted holds the kernel's own figure, doubled as Linux reports it; a failed read leaves
  // granted as ReceiveBuffer sets it.
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) == 0) {
    buffer.granted = granted;
  }
  return buffer;
}

std::optional<std::int64_t> receiveBufferLimit() {
  FileDescriptor file(::open("/proc/sys/net/core/rmem_max", O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return std::nullopt;
  }
  std::array<char, 32> text{};
  const ssize_t n = ::read(file.get(), text.data(), text.size());
  if (n <= 0) {
    return std::nullopt;
  }
  // The number and its line feed.
  const std::string_view read(text.data(), static_cast<std::size_t>(n));
  // Only the leading digits are parsed, so "212992\n" reads as 212992.
  const text::DecimalRead value = text::readDecimal(
      read.substr(0, read.find_first_not_of("0123456789")),
      {.max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())});
  if (!value) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*value);
}

base::Result<void, SocketFailure> countDrops(const Listener& listener) {
  // Once set, each datagram read carries the socket's running drop count in a control message.
  if (!setIntOption(listener.socket.get(), SOL_SOCKET, SO_RXQ_OVFL, 1)) {
    return base::Failed{listenerFailure("listen", "setsockopt", errno, listener)};
  }
  return {};
}

std::optional<std::uint32_t> dropCount(const Listener& listener) {
  std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
  socklen_t length = sizeof info;
  // A kernel may fill fewer entries, so the length must reach the drops entry before that entry is
  // used.
  if (::getsockopt(listener.socket.get(), SOL_SOCKET, SO_MEMINFO, info.data(), &length) != 0 ||
      length < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) {
    return std::nullopt;
  }
  return info[SK_MEMINFO_DROPS];
}

base::Result<void, SocketFailure> reportArrivalInterface(const Listener& listener) {
  const int fd = listener.socket.get();
  // IP_PKTINFO is asked for on every listener, since a dual-stack socket gets IPv4 datagrams as
  // well; IPV6_RECVPKTINFO is asked for only when the socket is IPv6.
  if (!setIntOption(fd, IPPROTO_IP, IP_PKTINFO, 1) ||
      (!listener.local.ip.isV4() && !setIntOption(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1))) {
    return base::Failed{listenerFailure("listen", "setsockopt", errno, listener)};
  }
  return {};
}

namespace {

// What the control messages of one datagram tell.
struct Ancillary {
  std::optional<std::chrono::system_clock::time_point> arrival;
  // Zero when no interface was reported; the other two fields stay empty when their control
  // message is absent.
  std::uint32_t interfaceIndex = 0;
  std::optional<std::uint32_t> drops;
};

template <typename T>
T controlData(const cmsghdr* c) {
  T value;
  // CMSG_DATA need not be aligned for T, so the bytes are copied rather than read in place.
  std::memcpy(&value, CMSG_DATA(c), sizeof value);
  return value;
}

Ancillary readAncillary(msghdr& header) {
  Ancillary found;
  // Each branch checks cmsg_len so that a short message is skipped rather than over-read; a later
  // message of the same kind overwrites an earlier one.
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS &&
        c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      const auto stamp = controlData<timespec>(c);
      found.arrival = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
               c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
      found.drops = controlData<std::uint32_t>(c);
    } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
               c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
      found.interfaceIndex = static_cast<std::uint32_t>(controlData<in_pktinfo>(c).ipi_ifindex);
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
               c->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
      found.interfaceIndex = controlData<in6_pktinfo>(c).ipi6_ifindex;
    }
  }
  return found;
}

}  // namespace

// One receive slot per datagram: its buffer, the sender's address and room
// for the control messages that come with it, and what was read from them.
struct DatagramBatch::Slots {
  Slots(std::size_t capacity, std::size_t datagramRoom)
      : room(datagramRoom),
        bytes(std::make_unique_for_overwrite<std::byte[]>(capacity * datagramRoom)),
        vectors(capacity),
        headers(capacity),
        addresses(capacity),
        controls(capacity),
        from(capacity),
        ancillary(capacity) {}

  // A time stamp, a drop count and the arrival interface of either family.
  static constexpr std::size_t kControlRoom =
      CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t)) +
      CMSG_SPACE(std::max(sizeof(in_pktinfo), sizeof(in6_pktinfo)));
  // Aligned like cmsghdr so that the first control header can sit at the start of the buffer.
  struct alignas(cmsghdr) Control {
    std::array<std::byte, kControlRoom> bytes;
  };

  std::size_t room;
  // Left uninitialised: pages are touched only as datagrams fill them.
  std::unique_ptr<std::byte[]> bytes;
  std::vector<iovec> vectors;
  std::vector<mmsghdr> headers;
  std::vector<sockaddr_storage> addresses;
  std::vector<Control> controls;
  std::vector<SocketAddress> from;
  std::vector<Ancillary> ancillary;
};

DatagramBatch::DatagramBatch(std::size_t capacity, std::size_t room)
    : slots_(std::make_unique<Slots>(capacity, room)) {}

DatagramBatch::~DatagramBatch() = default;

base::Result<std::size_t, int> DatagramBatch::receiveWith(const Listener& listener, int flags) {
  Slots& slots = *slots_;
  const std::size_t capacity = slots.headers.size();
  // Headers are rebuilt on every call, since recvmmsg overwrites msg_namelen, msg_controllen and
  // the lengths from the previous batch.
  for (std::size_t i = 0; i < capacity; ++i) {
    slots.vectors[i] = {slots.bytes.get() + i * slots.room, slots.room};
    msghdr& header = slots.headers[i].msg_hdr;
    header = msghdr{};
    header.msg_name = &slots.addresses[i];
    header.msg_namelen = sizeof(sockaddr_storage);
    header.msg_iov = &slots.vectors[i];
    header.msg_iovlen = 1;
    header.msg_control = slots.controls[i].bytes.data();
    header.msg_controllen = Slots::kControlRoom;
    slots.headers[i].msg_len = 0;
  }
  // Reset so that a batch without drop messages reports none rather than the previous batch's
  // count.
  dropCount_.reset();
  const int fd = listener.socket.get();
  // MSG_WAITFORONE blocks until one datagram arrives and then takes only what is already queued,
  // up to capacity.
  const int n =
      ::recvmmsg(fd, slots.headers.data(), static_cast<unsigned>(capacity), flags, nullptr);
  if (n < 0) {
    return base::Failed{errno};
  }
  const auto count = static_cast<std::size_t>(n);
  ZoneNames zones;
  for (std::size_t i = 0; i < count; ++i) {
    slots.ancillary[i] = readAncillary(slots.headers[i].msg_hdr);
    // The count only grows (modulo 2^32) while the batch is queued.
    if (const auto drops = slots.ancillary[i].drops;
        drops && (!dropCount_ || static_cast<std::int32_t>(*drops - *dropCount_) > 0)) {
      dropCount_ = drops;
    }
    slots.from[i] = fromRaw(slots.addresses[i]);
    zones.name(fd, slots.from[i].ip);
  }
  return count;
}

base::Result<std::size_t, SocketFailure> DatagramBatch::receiveWaitingForOne(
    const Listener& listener) {
  const auto received = receiveWith(listener, MSG_WAITFORONE);
  if (!received) {
    // Here every error fails, EINTR from a stop signal included, so the caller sees the
    // interruption.
    return base::Failed{listenerFailure("read", "recvfrom", received.error(), listener)};
  }
  return *received;
}

base::Result<std::size_t, SocketFailure> DatagramBatch::receive(const Listener& listener) {
  const auto received = receiveWith(listener, MSG_DONTWAIT);
  if (!received) {
    const int error = received.error();
    // Nothing queued, or a signal during the call, counts as an empty batch rather than a failure.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
      return std::size_t{0};
    }
    return base::Failed{listenerFailure("read", "recvmmsg", error, listener)};
  }
  return *received;
}

std::span<const std::byte> DatagramBatch::bytes(std::size_t i) const {
  // Only indexes below the count of the last receive belong to this batch; msg_len is the
  // datagram's length as copied, at most room.
  return {slots_->bytes.get() + i * slots_->room, slots_->headers[i].msg_len};
}

const SocketAddress& DatagramBatch::from(std::size_t i) const {
  return slots_->from[i];
}

std::optional<std::chrono::system_clock::time_point> DatagramBatch::arrival(std::size_t i) const {
  return slots_->ancillary[i].arrival;
}

std::uint32_t DatagramBatch::interfaceIndex(std::size_t i) const {
  return slots_->ancillary[i].interfaceIndex;
}

}  // namespace platform
