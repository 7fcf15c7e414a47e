/*
 * Stands up many fake discovery responders in one namespace and lets a test drive them by hand.
 * The constructor gives each member its own IPv6 address and a UDP socket bound to it, plus one
 * socket on port 9981 that catches every request along with the address it was sent to.
 * awaitRequests counts requests, keeps the latest sender in requester_, and maps each request's
 * destination back to a member number. answer then replies from that member's socket, so a request
 * must have arrived first.
 */
#include "e2e/discover_swarm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace e2e {
namespace {

sockaddr_in6 socketAddress(const std::string& address, std::uint16_t port) {
  sockaddr_in6 raw{};
  raw.sin6_family = AF_INET6;
  raw.sin6_port = htons(port);
  // Any text that inet_pton rejects becomes a runtime_error, which answer also relies on for
  // requester_.
  if (::inet_pton(AF_INET6, address.c_str(), &raw.sin6_addr) != 1) {
    throw std::runtime_error("bad IPv6 address " + address);
  }
  return raw;
}

// Room for the swarm's sockets beside everything else the test holds.
void allowDescriptors(std::size_t count) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // For example, 1000 members want a soft limit of 1256; it is raised only as far as the hard
  // limit allows.
  const rlim_t wanted = count + 256;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

std::string Swarm::address(std::size_t i) {
  char text[32];
  // The member number is written in hexadecimal: member 9 is 2001:db8:1::a and member 255 is
  // 2001:db8:1::100.
  std::snprintf(text, sizeof text, "2001:db8:1::%zx", i + 1);
  return text;
}

Swarm::Swarm(const Netns& ns, const std::string& device, std::size_t count) {
  allowDescriptors(count);
  // One `ip` for all the addresses: thousands of processes would take long.
  std::string commands;
  for (std::size_t i = 0; i < count; ++i) {
    // nodad lets each address be bound at once, since it never sits tentative.
    commands += "address add " + address(i) + "/128 dev " + device + " nodad\n";
  }
  ns.ipBatch(commands);

  std::string failure;
  const bool joined = support::inNamespace(ns, [&] {
    // The loop stops at the first failure, and that failure is reported once the namespace has
    // been left.
    for (std::size_t i = 0; failure.empty() && i < count; ++i) {
      platform::FileDescriptor& fd =
          fds_.emplace_back(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      const sockaddr_in6 local = socketAddress(address(i), 0);
      if (!fd.valid() ||
          ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        failure = "socket for " + address(i) + ": " + std::strerror(errno);
      }
    }
    requests_ = platform::FileDescriptor(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    // Room for every request of a fast sweep while the test answers some.
    const int room = 16 << 20;
    const sockaddr_in6 any = socketAddress("::", 9981);
    // SO_RCVBUFFORCE can exceed the system maximum but needs root. IPV6_RECVPKTINFO delivers each
    // datagram's destination address, which names the member it was sent to.
    if (!requests_.valid() ||
        ::setsockopt(requests_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0 ||
        ::setsockopt(requests_.get(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0 ||
        ::bind(requests_.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
      failure = std::string("request socket: ") + std::strerror(errno);
    }
  });
  if (!joined || !failure.empty()) {
    throw std::runtime_error("swarm: " + (joined ? failure : "cannot join " + ns.name()));
  }
}

std::size_t Swarm::awaitRequests(std::size_t count, std::chrono::milliseconds timeout,
                                 const std::function<void(std::size_t member)>& onRequest) {
  const in6_addr first = socketAddress(address(0), 0).sin6_addr;
  const auto deadline = Clock::now() + timeout;
  std::size_t received = 0;
  while (received < count && Clock::now() < deadline) {
    // Rounding up keeps a remainder such as 0.4 ms from becoming a zero poll timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd waiting{requests_.get(), POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) != 1) {
      continue;
    }
    char bytes[64];
    sockaddr_in6 from{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))];
    iovec vector{bytes, sizeof bytes};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    // MSG_DONTWAIT means a datagram that is gone after poll cannot block past the deadline.
    if (::recvmsg(requests_.get(), &header, MSG_DONTWAIT) < 0) {
      continue;
    }
    ++received;
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &from.sin6_addr, text, sizeof text);
    // Only the latest sender is kept, so answer replies to whoever asked last.
    requester_ = text;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level != IPPROTO_IPV6 || c->cmsg_type != IPV6_PKTINFO) {
        continue;
      }
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      // Members differ from the first only in the last two bytes.
      if (std::memcmp(&info.ipi6_addr, &first, 14) != 0) {
        continue;
      }
      // For example, 2001:db8:1::1f ends in the bytes 0x00 and 0x1f, which gives 31 and so member
      // 30.
      const std::size_t number = info.ipi6_addr.s6_addr[14] << 8 | info.ipi6_addr.s6_addr[15];
      if (number >= 1 && number <= fds_.size() && onRequest) {
        onRequest(number - 1);
      }
    }
  }
  return received;
}

void Swarm::answer(std::size_t i, std::string_view bytes) {
  const sockaddr_in6 to = socketAddress(requester_, 9982);
  if (::sendto(fds_.at(i).get(), bytes.data(), bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(&to),
               sizeof to) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("swarm answer from " + address(i) + ": " + std::strerror(errno));
  }
}

}  // namespace e2e
