#include "platform/netlink_dump.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/file_descriptor.h"

namespace platform {
namespace {

// Every dump uses a socket of its own, so a fixed sequence number is enough to
// tell our answer from anything else that might arrive on the socket.
constexpr std::uint32_t kDumpSequence = 1;

// One buffer serves every datagram of an answer. The kernel sizes dump
// datagrams to at most 32 KiB, so a larger datagram that does not fit is an
// error rather than something to read piecemeal.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;

// Room for the records of a small device (a few links, a few addresses each)
// from the start; a larger table doubles the vector as it grows, which copies
// plain records of under 70 bytes each.
constexpr std::size_t kInitialRecords = 64;

base::Failed<NetlinkFailure> ribFailure(int error) {
  return base::Failed{NetlinkFailure{NetlinkStep::kRib, error}};
}

// A dump request for every entry of every family: the netlink header followed
// by the request's fixed header (ifinfomsg or ifaddrmsg), all zero, which
// leaves the family AF_UNSPEC.
template <typename Fixed>
std::array<std::byte, sizeof(nlmsghdr) + sizeof(Fixed)> dumpRequest(std::uint16_t type) {
  std::array<std::byte, sizeof(nlmsghdr) + sizeof(Fixed)> request{};
  nlmsghdr header{};
  header.nlmsg_len = request.size();
  header.nlmsg_type = type;
  header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  header.nlmsg_seq = kDumpSequence;
  header.nlmsg_pid = 0;
  std::memcpy(request.data(), &header, sizeof(header));
  return request;
}

// Sends `request` to the kernel and hands every datagram of the answer to
// `decode` until it reports the end of the dump or a failure. Datagrams from
// anyone but the kernel are skipped. The socket is closed on every path.
template <typename Decode>
base::Result<void, NetlinkFailure> dump(std::span<const std::byte> request, Decode decode) {
  FileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.valid()) {
    return ribFailure(errno);
  }

  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;  // port id 0: the kernel chooses one
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    return ribFailure(errno);
  }

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const ssize_t sent = ::sendto(socket.get(), request.data(), request.size(), 0,
                                reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
  if (sent < 0) {
    return ribFailure(errno);
  }
  if (static_cast<std::size_t>(sent) != request.size()) {
    return ribFailure(EINVAL);
  }

  std::array<std::byte, kReceiveBufferSize> buffer;
  for (;;) {
    sockaddr_nl sender{};
    iovec chunk{.iov_base = buffer.data(), .iov_len = buffer.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof(sender);
    message.msg_iov = &chunk;
    message.msg_iovlen = 1;

    const ssize_t received = ::recvmsg(socket.get(), &message, 0);
    if (received < 0) {
      return ribFailure(errno);
    }
    if ((message.msg_flags & MSG_TRUNC) != 0) {
      return ribFailure(EMSGSIZE);
    }
    if (message.msg_namelen < sizeof(sender) || sender.nl_family != AF_NETLINK ||
        sender.nl_pid != 0) {
      continue;
    }

    const DumpProgress progress =
        decode(std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(received)));
    if (!progress) {
      return base::Failed{progress.error()};
    }
    if (*progress == DumpState::kDone) {
      return {};
    }
  }
}

// One whole table: the dump request of `type` with the fixed header Fixed,
// and every datagram of the answer decoded into records by `decodeDatagram`.
template <typename Fixed, typename Record, typename DecodeDatagram>
base::Result<std::vector<Record>, NetlinkFailure> readTable(std::uint16_t type,
                                                            DecodeDatagram decodeDatagram) {
  std::vector<Record> records;
  records.reserve(kInitialRecords);
  const auto request = dumpRequest<Fixed>(type);
  const auto dumped =
      dump(request, [&records, decodeDatagram](std::span<const std::byte> datagram) {
        return decodeDatagram(datagram, kDumpSequence, records);
      });
  if (!dumped) {
    return base::Failed{dumped.error()};
  }
  return records;
}

}  // namespace

LinkTable readLinkTable() {
  return readTable<ifinfomsg, LinkRecord>(RTM_GETLINK, decodeLinkDatagram);
}

AddrTable readAddrTable() {
  return readTable<ifaddrmsg, AddrRecord>(RTM_GETADDR, decodeAddrDatagram);
}

}  // namespace platform
