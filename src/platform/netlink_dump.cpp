#include "platform/netlink_dump.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/file_descriptor.h"
#include "platform/wait.h"

namespace platform {
namespace {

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
std::array<std::byte, sizeof(nlmsghdr) + sizeof(Fixed)> dumpRequest(std::uint16_t type,
                                                                    std::uint32_t sequence) {
  std::array<std::byte, sizeof(nlmsghdr) + sizeof(Fixed)> request{};
  nlmsghdr header{};
  header.nlmsg_len = request.size();
  header.nlmsg_type = type;
  header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  header.nlmsg_seq = sequence;
  header.nlmsg_pid = 0;
  std::memcpy(request.data(), &header, sizeof(header));
  return request;
}

// A table as one dump gave it, and whether the kernel marked that dump
// interrupted.
template <typename Record>
struct Dumped {
  std::vector<Record> records;
  bool interrupted = false;
};

// Sends the dump request of `type` (with the fixed header Fixed) and decodes
// every datagram of the answer into records with `decodeDatagram`, until
// NLMSG_DONE or a failure. An answer marked interrupted is still read to its
// end, so that the socket is ready for the next request.
template <typename Fixed, typename Record, typename DecodeDatagram>
base::Result<Dumped<Record>, NetlinkFailure> dumpTable(const NetlinkExchange& exchange,
                                                       std::uint16_t type, std::uint32_t sequence,
                                                       std::span<std::byte> buffer,
                                                       DecodeDatagram decodeDatagram) {
  const auto request = dumpRequest<Fixed>(type, sequence);
  const auto sent = exchange.send(request);
  if (!sent) {
    return base::Failed{sent.error()};
  }
  Dumped<Record> dumped;
  dumped.records.reserve(kInitialRecords);
  for (;;) {
    const auto received = exchange.receive(buffer);
    if (!received) {
      return base::Failed{received.error()};
    }
    const std::span<const std::byte> datagram = buffer.first(*received);
    dumped.interrupted = dumped.interrupted || dumpInterrupted(datagram, sequence);
    const DumpProgress progress = decodeDatagram(datagram, sequence, dumped.records);
    if (!progress) {
      return base::Failed{progress.error()};
    }
    if (*progress == DumpState::kDone) {
      return dumped;
    }
  }
}

// Whether every address is on a link of `links`. One that is not was added
// with its link after the link table was read.
bool everyAddressOnALink(const std::vector<LinkRecord>& links,
                         const std::vector<AddrRecord>& addrs) {
  std::vector<std::uint32_t> indexes;
  indexes.reserve(links.size());
  for (const LinkRecord& link : links) {
    indexes.push_back(static_cast<std::uint32_t>(link.index));
  }
  std::sort(indexes.begin(), indexes.end());
  return std::all_of(addrs.begin(), addrs.end(), [&indexes](const AddrRecord& entry) {
    return std::binary_search(indexes.begin(), indexes.end(), entry.index);
  });
}

base::Result<void, NetlinkFailure> sendToKernel(int socket, std::span<const std::byte> request) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const ssize_t sent = ::sendto(socket, request.data(), request.size(), 0,
                                reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
  if (sent < 0) {
    return ribFailure(errno);
  }
  if (static_cast<std::size_t>(sent) != request.size()) {
    return ribFailure(EINVAL);
  }
  return {};
}

// The next datagram from the kernel; datagrams from anyone else (sender port
// id other than 0) are skipped.
base::Result<std::size_t, NetlinkFailure> receiveFromKernel(int socket,
                                                            std::span<std::byte> buffer) {
  for (;;) {
    sockaddr_nl sender{};
    iovec chunk{.iov_base = buffer.data(), .iov_len = buffer.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof(sender);
    message.msg_iov = &chunk;
    message.msg_iovlen = 1;

    const ssize_t received = ::recvmsg(socket, &message, 0);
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
    return static_cast<std::size_t>(received);
  }
}

}  // namespace

RouteTables readRouteTables(const NetlinkExchange& exchange) {
  // One buffer serves every datagram of every try.
  std::array<std::byte, kMaxDumpDatagram> buffer;
  std::uint32_t sequence = 0;
  for (int reading = 0; reading < kMaxReadings; ++reading) {
    if (reading > 0) {
      exchange.pause(kPausesBetweenReadings[static_cast<std::size_t>(reading - 1)]);
    }
    auto links = dumpTable<ifinfomsg, LinkRecord>(exchange, RTM_GETLINK, ++sequence, buffer,
                                                  decodeLinkDatagram);
    if (!links) {
      return {base::Failed{links.error()}, base::Failed{links.error()}};
    }
    if (links->interrupted) {
      continue;
    }
    auto addrs = dumpTable<ifaddrmsg, AddrRecord>(exchange, RTM_GETADDR, ++sequence, buffer,
                                                  decodeAddrDatagram);
    if (!addrs) {
      return {std::move(links->records), base::Failed{addrs.error()}};
    }
    if (addrs->interrupted || !everyAddressOnALink(links->records, addrs->records)) {
      continue;
    }
    return {std::move(links->records), std::move(addrs->records)};
  }
  return {base::Failed{kTablesUnsettled}, base::Failed{kTablesUnsettled}};
}

RouteTables readRouteTables() {
  FileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.valid()) {
    const int error = errno;
    return {ribFailure(error), ribFailure(error)};
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;  // port id 0: the kernel chooses one
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    const int error = errno;
    return {ribFailure(error), ribFailure(error)};
  }
  const int fd = socket.get();
  const NetlinkExchange kernel{
      .send = [fd](std::span<const std::byte> request) { return sendToKernel(fd, request); },
      .receive = [fd](std::span<std::byte> buffer) { return receiveFromKernel(fd, buffer); },
      .pause = [](std::chrono::milliseconds duration) { sleepFully(duration); },
  };
  return readRouteTables(kernel);
}

}  // namespace platform
