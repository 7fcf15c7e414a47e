#include "platform/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/errno_text.h"
#include "platform/raw_address.h"

namespace platform {
namespace {

// An IPv4-mapped IPv6 address comes back as IPv4.
SocketAddress fromRaw(const sockaddr_storage& storage) {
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

// Fills in the interface name of a zone; the index alone is kept when the
// name cannot be had. Any socket serves for the lookup.
void nameZone(int anySocket, IpAddress& ip) {
  if (ip.isV4() || ip.scopeId == 0) {
    return;
  }
  ifreq request{};
  request.ifr_ifindex = static_cast<int>(ip.scopeId);
  if (::ioctl(anySocket, SIOCGIFNAME, &request) == 0) {
    std::memcpy(ip.zoneName.data(), request.ifr_name, ip.zoneName.size() - 1);
  }
}

// Names zones like nameZone, remembering the last interface looked up, so
// that a burst of link-local senders on one link costs one lookup.
struct ZoneNames {
  void name(int anySocket, IpAddress& ip) {
    if (ip.isV4() || ip.scopeId == 0) {
      return;
    }
    if (index != ip.scopeId) {
      nameZone(anySocket, ip);
      index = ip.scopeId;
      last = ip.zoneName;
    } else {
      ip.zoneName = last;
    }
  }

  std::uint32_t index = 0;  // none yet: no zone has index 0
  std::array<char, 16> last{};
};

bool setIntOption(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// A deeper receive queue lets datagrams wait while a reply holds up the loop.
// The default is kept when it is already as large as the request would make
// it (an administrator's choice), so the request never shrinks the queue; a
// refused request changes nothing.
void deepenReceiveQueue(int fd) {
  int current = 0;
  socklen_t length = sizeof current;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &current, &length) != 0 ||
      current >= 2 * kListenReceiveBuffer) {
    return;
  }
  setIntOption(fd, SOL_SOCKET, SO_RCVBUF, kListenReceiveBuffer);
}

std::optional<SocketAddress> localAddressOf(int fd) {
  RawAddress raw;
  raw.length = sizeof raw.storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&raw.storage), &raw.length) != 0) {
    return std::nullopt;
  }
  return fromRaw(raw.storage);
}

// An IPv6 socket with the IPv6-only option off, which serves IPv4 as well;
// an invalid descriptor when the host cannot make one (no IPv6 in the kernel,
// the family refused). Nothing here depends on an address being configured:
// early in boot even loopback may not be up yet.
FileDescriptor dualStackSocket() {
  FileDescriptor fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.valid() && !setIntOption(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 0)) {
    fd.reset();
  }
  return fd;
}

// Large enough for any UDP datagram, so no datagram of a batch is cut short.
constexpr std::size_t kBatchDatagramRoom = 65536;
// The largest value SO_RCVBUF takes without overflowing once doubled.
constexpr std::int64_t kMaxBufferRequest = 0x3fffffff;

SocketFailure listenerFailure(std::string_view operation, std::string_view step, int error,
                              const Listener& listener) {
  return SocketFailure{operation, step, error, listener.local, std::nullopt};
}

}  // namespace

std::string failureText(const SocketFailure& failure) {
  std::string text(failure.operation);
  text += " udp";
  if (failure.local) {
    text += ' ';
    text += socketAddressText(*failure.local);
  }
  if (failure.remote) {
    text += failure.local ? "->" : " ";
    text += socketAddressText(*failure.remote);
  }
  text += ": ";
  text += failure.step;
  text += ": ";
  text += errnoText(failure.error);
  return text;
}

Result<Listener, SocketFailure> listenUdp(std::int64_t port) {
  SocketAddress requested{ipv4Address(0, 0, 0, 0), port};
  auto fail = [&](std::string_view step, int error) {
    return Failed{SocketFailure{"listen", step, error, requested, std::nullopt}};
  };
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
  SocketAddress unspecified{family == AF_INET6 ? ipv6Address({}) : ipv4Address(0, 0, 0, 0), port};
  RawAddress raw = toRaw(unspecified, family);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&raw.storage), raw.length) != 0) {
    return fail("bind", errno);
  }
  SocketAddress local = localAddressOf(fd.get()).value_or(unspecified);
  return Listener{std::move(fd), local};
}

Result<std::size_t, SocketFailure> receiveDatagrams(const Listener& listener,
                                                    std::span<std::byte> buffer, std::size_t slot,
                                                    std::span<Datagram> datagrams) {
  const std::size_t capacity =
      std::min({datagrams.size(), kMaxBatch, slot == 0 ? 0 : buffer.size() / slot});
  std::array<mmsghdr, kMaxBatch> messages;
  std::array<iovec, kMaxBatch> pieces;
  std::array<sockaddr_storage, kMaxBatch> senders;
  for (std::size_t i = 0; i < capacity; ++i) {
    pieces[i] = iovec{buffer.data() + i * slot, slot};
    messages[i].msg_hdr = msghdr{&senders[i], sizeof senders[i], &pieces[i], 1, nullptr, 0, 0};
    messages[i].msg_len = 0;
  }
  const int fd = listener.socket.get();
  int received =
      ::recvmmsg(fd, messages.data(), static_cast<unsigned>(capacity), MSG_WAITFORONE, nullptr);
  if (received < 0) {
    return Failed{SocketFailure{"read", "recvfrom", errno, listener.local, std::nullopt}};
  }
  // Within one batch an interface's name is looked up once.
  ZoneNames zones;
  for (std::size_t i = 0; i < static_cast<std::size_t>(received); ++i) {
    Datagram& datagram = datagrams[i];
    datagram.length = messages[i].msg_len;
    datagram.from = fromRaw(senders[i]);
    zones.name(fd, datagram.from.ip);
  }
  return static_cast<std::size_t>(received);
}

Result<Connection, SocketFailure> dialUdp(const SocketAddress& remote) {
  SocketAddress target{unmapV4(remote.ip), remote.port};
  auto fail = [&](std::string_view step, int error) {
    return Failed{SocketFailure{"dial", step, error, std::nullopt, target}};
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
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&raw.storage), raw.length) != 0) {
    return fail("connect", errno);
  }
  SocketAddress local = localAddressOf(fd.get()).value_or(SocketAddress{});
  nameZone(fd.get(), local.ip);
  return Connection{std::move(fd), local, target};
}

Result<void, SocketFailure> writeDatagram(const Connection& connection, std::string_view bytes) {
  if (::write(connection.socket.get(), bytes.data(), bytes.size()) < 0) {
    return Failed{SocketFailure{"write", "write", errno, connection.local, connection.remote}};
  }
  return {};
}

Result<ReceiveBuffer, SocketFailure> setReceiveBuffer(const Listener& listener,
                                                      std::int64_t bytes) {
  ReceiveBuffer buffer;
  buffer.asked = bytes;
  const int value = static_cast<int>(std::clamp<std::int64_t>(bytes, 0, kMaxBufferRequest));
  const int fd = listener.socket.get();
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &value, sizeof value) == 0) {
    buffer.forced = true;
  } else if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value) != 0) {
    return Failed{listenerFailure("listen", "setsockopt", errno, listener)};
  }
  int granted = 0;
  socklen_t length = sizeof granted;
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
  std::int64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + n, value);
  if (error != std::errc{} || stop == text.data()) {
    return std::nullopt;
  }
  return value;
}

Result<void, SocketFailure> countDrops(const Listener& listener) {
  const int on = 1;
  if (::setsockopt(listener.socket.get(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0) {
    return Failed{listenerFailure("listen", "setsockopt", errno, listener)};
  }
  return {};
}

std::optional<std::uint32_t> dropCount(const Listener& listener) {
  std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
  socklen_t length = sizeof info;
  if (::getsockopt(listener.socket.get(), SOL_SOCKET, SO_MEMINFO, info.data(), &length) != 0 ||
      length < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) {
    return std::nullopt;
  }
  return info[SK_MEMINFO_DROPS];
}

// One receive slot per datagram: its buffer, the sender's address and room
// for the drop count that comes with it.
struct DatagramBatch::Slots {
  explicit Slots(std::size_t capacity)
      : room(std::make_unique_for_overwrite<std::byte[]>(capacity * kBatchDatagramRoom)),
        vectors(capacity),
        headers(capacity),
        addresses(capacity),
        controls(capacity) {}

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
  // Kept across batches, so that a burst of link-local senders costs one
  // lookup.
  ZoneNames zones;
};

DatagramBatch::DatagramBatch(std::size_t capacity)
    : slots_(std::make_unique<Slots>(capacity)), from_(capacity) {}

DatagramBatch::~DatagramBatch() = default;

Result<std::size_t, SocketFailure> DatagramBatch::receive(const Listener& listener) {
  Slots& slots = *slots_;
  const std::size_t capacity = slots.headers.size();
  for (std::size_t i = 0; i < capacity; ++i) {
    slots.vectors[i] = {slots.room.get() + i * kBatchDatagramRoom, kBatchDatagramRoom};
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
  dropCount_.reset();
  const int n = ::recvmmsg(listener.socket.get(), slots.headers.data(),
                           static_cast<unsigned>(capacity), MSG_DONTWAIT, nullptr);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      return std::size_t{0};
    }
    return Failed{listenerFailure("read", "recvmmsg", errno, listener)};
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
    from_[i] = fromRaw(slots.addresses[i]);
    slots.zones.name(listener.socket.get(), from_[i].ip);
  }
  return count;
}

std::span<const std::byte> DatagramBatch::bytes(std::size_t i) const {
  return {slots_->room.get() + i * kBatchDatagramRoom, slots_->headers[i].msg_len};
}

const SocketAddress& DatagramBatch::from(std::size_t i) const {
  return from_[i];
}

}  // namespace platform
