// UDP listening and receiving on Windows (Winsock 2). The listener is one
// dual-stack IPv6 socket where the host has IPv6, an IPv4 one otherwise, as
// on Linux. What differs: datagrams are read one per call (WSARecvMsg; there
// is no recvmmsg), the arrival interface comes from IP_PKTINFO and
// IPV6_PKTINFO, there is no arrival stamp (arrival() is nullopt) and no count
// of datagrams the system dropped (dropCount() is nullopt), and the receive
// buffer is what SO_RCVBUF grants, with no system limit to read.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/interface_names.h"
#include "platform/raw_address.h"
#include "platform/udp.h"
#include "platform/windows_system.h"

namespace platform {

void closeSocketDescriptor(int fd) {
  ::closesocket(windows::socketOf(fd));
}

namespace windows {

int startWinsock() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return started;
}

}  // namespace windows

namespace {

int lastError() {
  return windows::errnoOfWinsock(WSAGetLastError());
}

SocketFailure listenerFailure(std::string_view operation, std::string_view step, int error,
                              const Listener& listener) {
  return SocketFailure{operation, step, error, listener.local, std::nullopt};
}

// The receive-with-control-data call of Winsock, found once (it is reached
// through the socket's extension table, the same for every UDP socket).
LPFN_WSARECVMSG recvMsgOf(SOCKET socket) {
  static LPFN_WSARECVMSG function = nullptr;
  static std::once_flag found;
  std::call_once(found, [socket] {
    GUID guid = WSAID_WSARECVMSG;
    DWORD bytes = 0;
    if (WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &function,
                 sizeof function, &bytes, nullptr, nullptr) != 0) {
      function = nullptr;
    }
  });
  return function;
}

}  // namespace

base::Result<Listener, SocketFailure> listenUdp(std::int64_t port) {
  SocketAddress requested{ipv4Address(0, 0, 0, 0), port};
  auto fail = [&](std::string_view step, int error) {
    return base::Failed{SocketFailure{"listen", step, error, requested, std::nullopt}};
  };
  if (port < 0 || port > 65535) {
    return fail("bind", EINVAL);
  }
  if (const int error = windows::startWinsock(); error != 0) {
    return fail("socket", windows::errnoOfWinsock(error));
  }
  int family = AF_INET6;
  SOCKET socket = ::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (socket != INVALID_SOCKET &&
      !setIntOption(windows::descriptorOf(socket), IPPROTO_IPV6, IPV6_V6ONLY, 0)) {
    ::closesocket(socket);
    socket = INVALID_SOCKET;
  }
  if (socket == INVALID_SOCKET) {
    family = AF_INET;
    socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET) {
      return fail("socket", lastError());
    }
  }
  FileDescriptor owned(windows::descriptorOf(socket));
  if (!setIntOption(owned.get(), SOL_SOCKET, SO_BROADCAST, 1)) {
    return fail("setsockopt", lastError());
  }
  // Reads never wait: waiting is waitForDatagram's.
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
    return fail("setsockopt", lastError());
  }
  SocketAddress unspecified{family == AF_INET6 ? ipv6Address({}) : ipv4Address(0, 0, 0, 0), port};
  const RawAddress raw = toRaw(unspecified, family);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&raw.storage), raw.length) != 0) {
    return fail("bind", lastError());
  }
  return Listener{std::move(owned), localAddressOf(owned.get()).value_or(unspecified)};
}

base::Result<ReceiveBuffer, SocketFailure> setReceiveBuffer(const Listener& listener,
                                                            std::int64_t bytes) {
  ReceiveBuffer buffer;
  buffer.asked = bytes;
  const SOCKET socket = windows::socketOf(listener.socket.get());
  const auto value = static_cast<int>(std::clamp<std::int64_t>(bytes, 0, 0x7fffffff));
  if (!setIntOption(listener.socket.get(), SOL_SOCKET, SO_RCVBUF, value)) {
    return base::Failed{listenerFailure("listen", "setsockopt", lastError(), listener)};
  }
  int granted = 0;
  int length = sizeof granted;
  if (::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &length) ==
      0) {
    buffer.granted = granted;
  }
  return buffer;
}

// Windows has no system-wide cap on SO_RCVBUF to read.
std::optional<std::int64_t> receiveBufferLimit() {
  return std::nullopt;
}

// Windows does not count a socket's dropped datagrams for the program: asking
// succeeds and dropCount() stays unknown.
base::Result<void, SocketFailure> countDrops(const Listener&) {
  return {};
}

std::optional<std::uint32_t> dropCount(const Listener&) {
  return std::nullopt;
}

base::Result<void, SocketFailure> reportArrivalInterface(const Listener& listener) {
  const int socket = listener.socket.get();
  const bool ipv6 = !listener.local.ip.isV4();
  // A dual-stack socket reports IPv4 arrivals through IP_PKTINFO and IPv6
  // ones through IPV6_PKTINFO: both are asked for.
  if (!setIntOption(socket, IPPROTO_IP, IP_PKTINFO, 1) && !ipv6) {
    return base::Failed{listenerFailure("listen", "setsockopt", lastError(), listener)};
  }
  if (ipv6 && !setIntOption(socket, IPPROTO_IPV6, IPV6_PKTINFO, 1)) {
    return base::Failed{listenerFailure("listen", "setsockopt", lastError(), listener)};
  }
  return {};
}

struct DatagramBatch::Slots {
  static constexpr std::size_t kControlRoom = 128;

  Slots(std::size_t capacity, std::size_t slotRoom)
      : room(slotRoom),
        bytes(new std::byte[capacity * slotRoom]),
        lengths(capacity),
        from(capacity),
        interfaces(capacity) {}

  std::size_t room;
  std::unique_ptr<std::byte[]> bytes;
  std::vector<std::size_t> lengths;
  std::vector<SocketAddress> from;
  std::vector<std::uint32_t> interfaces;
};

DatagramBatch::DatagramBatch(std::size_t capacity, std::size_t room)
    : slots_(std::make_unique<Slots>(capacity, room)) {}

DatagramBatch::~DatagramBatch() = default;

// One datagram per WSARecvMsg, until none waits or the batch is full. `flags`
// 1: the first read may wait (the service's receive).
base::Result<std::size_t, int> DatagramBatch::receiveWith(const Listener& listener, int flags) {
  Slots& slots = *slots_;
  const SOCKET socket = windows::socketOf(listener.socket.get());
  const LPFN_WSARECVMSG recvMsg = recvMsgOf(socket);
  if (recvMsg == nullptr) {
    return base::Failed{EOPNOTSUPP};
  }
  dropCount_.reset();
  ZoneNames zones;
  const int fd = listener.socket.get();
  std::size_t count = 0;
  // Each try reads a datagram or ends the batch, but for the reports of
  // earlier sends (WSAECONNRESET) that carry none; those are bounded too.
  for (std::size_t tries = 0; count < slots.lengths.size() && tries < 2 * slots.lengths.size();
       ++tries) {
    if (count == 0 && flags == 1) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(socket, &readable);
      if (::select(0, &readable, nullptr, nullptr, nullptr) < 0) {
        return base::Failed{lastError()};
      }
    }
    sockaddr_storage from{};
    std::array<char, Slots::kControlRoom> control{};
    WSABUF data{static_cast<ULONG>(slots.room),
                reinterpret_cast<char*>(slots.bytes.get() + count * slots.room)};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&from);
    message.namelen = sizeof from;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control = WSABUF{static_cast<ULONG>(control.size()), control.data()};
    DWORD received = 0;
    if (recvMsg(socket, &message, &received, nullptr, nullptr) != 0) {
      const int error = WSAGetLastError();
      // A datagram larger than the room is cut, as on Linux.
      if (error == WSAEMSGSIZE) {
        received = static_cast<DWORD>(slots.room);
      } else if (error == WSAEWOULDBLOCK || error == WSAECONNRESET) {
        // WSAECONNRESET: an ICMP port unreachable for an earlier send; no
        // datagram. Nothing more waits.
        if (error == WSAECONNRESET) {
          continue;
        }
        break;
      } else if (count == 0) {
        return base::Failed{windows::errnoOfWinsock(error)};
      } else {
        break;
      }
    }
    slots.lengths[count] = received;
    slots.interfaces[count] = 0;
    for (WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message); header != nullptr;
         header = WSA_CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        IN_PKTINFO info;
        std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
        slots.interfaces[count] = info.ipi_ifindex;
      } else if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
        IN6_PKTINFO info;
        std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
        slots.interfaces[count] = info.ipi6_ifindex;
      }
    }
    slots.from[count] = fromRaw(reinterpret_cast<const sockaddr*>(&from), message.namelen);
    zones.name(fd, slots.from[count].ip);
    ++count;
  }
  return count;
}

base::Result<std::size_t, SocketFailure> DatagramBatch::receiveWaitingForOne(
    const Listener& listener) {
  const auto received = receiveWith(listener, 1);
  if (!received) {
    return base::Failed{listenerFailure("read", "recvfrom", received.error(), listener)};
  }
  return *received;
}

base::Result<std::size_t, SocketFailure> DatagramBatch::receive(const Listener& listener) {
  const auto received = receiveWith(listener, 0);
  if (!received) {
    return base::Failed{listenerFailure("read", "WSARecvMsg", received.error(), listener)};
  }
  return *received;
}

std::span<const std::byte> DatagramBatch::bytes(std::size_t i) const {
  return {slots_->bytes.get() + i * slots_->room, slots_->lengths[i]};
}

const SocketAddress& DatagramBatch::from(std::size_t i) const {
  return slots_->from[i];
}

std::optional<std::chrono::system_clock::time_point> DatagramBatch::arrival(std::size_t) const {
  return std::nullopt;
}

std::uint32_t DatagramBatch::interfaceIndex(std::size_t i) const {
  return slots_->interfaces[i];
}

}  // namespace platform
