// The sender against the real system, over loopback: receiving sockets of
// each family on ports the system chooses.

#include "platform/udp_send.h"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace platform {
namespace {

// A socket bound to the loopback address of `family` on a port of the
// system's choice.
class Receiver {
 public:
  explicit Receiver(int family) : fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof *in6;
    }
    bound_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
             ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&storage), &length) == 0;
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    const std::array<std::uint8_t, 16> loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    address_ = {family == AF_INET ? ipv4Address(127, 0, 0, 1) : ipv6Address(loopback6), port_};
  }

  bool bound() const { return bound_; }
  const SocketAddress& address() const { return address_; }

  // The datagrams waiting, read until none has come for 100 ms.
  std::vector<std::string> received() {
    std::vector<std::string> all;
    pollfd ready{fd_.get(), POLLIN, 0};
    while (::poll(&ready, 1, 100) == 1 && all.size() < 1000) {
      std::string bytes(100, '\0');
      const ssize_t n = ::recv(fd_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT);
      if (n < 0) {
        break;
      }
      bytes.resize(static_cast<std::size_t>(n));
      all.push_back(bytes);
    }
    return all;
  }

 private:
  FileDescriptor fd_;
  bool bound_ = false;
  std::uint16_t port_ = 0;
  SocketAddress address_;
};

// One call sends the run of destinations of the first one's family, at most
// a batch; the caller goes on from where it stopped.
TEST(DatagramSender, SendsARunOfOneFamilyPerCall) {
  Receiver v4(AF_INET);
  Receiver v6(AF_INET6);
  ASSERT_TRUE(v4.bound());
  if (!v6.bound()) {
    GTEST_SKIP() << "no IPv6 loopback on this host";
  }
  std::vector<Destination> destinations;
  for (int i = 0; i < 70; ++i) {
    destinations.push_back({v4.address(), 0});
  }
  destinations.push_back({v6.address(), 0});
  destinations.push_back({v6.address(), 0});
  destinations.push_back({v4.address(), 0});

  DatagramSender sender;
  std::vector<std::size_t> perCall;
  for (std::size_t at = 0; at < destinations.size() && perCall.size() < 10;) {
    const auto sent = sender.send(std::span(destinations).subspan(at), "hello");
    ASSERT_TRUE(sent) << failureText(sent.error());
    perCall.push_back(*sent);
    at += *sent;
  }
  EXPECT_EQ(perCall, (std::vector<std::size_t>{64, 6, 2, 1}));
  EXPECT_EQ(v4.received(), std::vector<std::string>(71, "hello"));
  EXPECT_EQ(v6.received(), std::vector<std::string>(2, "hello"));
  EXPECT_EQ(*sender.send({}, "hello"), 0u);
}

// An IPv4 datagram leaves by the interface asked for; one that does not
// exist fails the first destination alone, with a text that names it.
TEST(DatagramSender, LeavesByTheInterfaceAskedForOrSaysWhy) {
  Receiver v4(AF_INET);
  ASSERT_TRUE(v4.bound());
  const unsigned loopback = ::if_nametoindex("lo");
  ASSERT_NE(loopback, 0u);
  // No interface has the largest index.
  const std::vector<Destination> destinations = {
      {v4.address(), 0x7fffffff}, {v4.address(), loopback}, {v4.address(), 0}};

  DatagramSender sender;
  const auto refused = sender.send(destinations, "one");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().operation, "write");
  EXPECT_EQ(refused.error().step, "sendmmsg");
  EXPECT_NE(refused.error().error, 0);
  EXPECT_EQ(
      failureText(refused.error())
          .rfind("write udp 127.0.0.1:" + std::to_string(v4.address().port) + ": sendmmsg: ", 0),
      0u)
      << failureText(refused.error());
  const auto rest = sender.send(std::span(destinations).subspan(1), "two");
  ASSERT_TRUE(rest) << failureText(rest.error());
  EXPECT_EQ(*rest, 2u);
  EXPECT_EQ(v4.received(), (std::vector<std::string>{"two", "two"}));
}

// An IPv6 datagram leaves from the source asked for, which must be an
// address of this host: one that is not fails the first destination alone.
TEST(DatagramSender, LeavesFromTheSourceAskedForOrSaysWhy) {
  Receiver v6(AF_INET6);
  if (!v6.bound()) {
    GTEST_SKIP() << "no IPv6 loopback on this host";
  }
  const IpAddress elsewhere =
      ipv6Address({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99});
  const std::vector<Destination> destinations = {
      {v6.address(), 0, elsewhere}, {v6.address(), 0, v6.address().ip}, {v6.address(), 0}};

  DatagramSender sender;
  const auto refused = sender.send(destinations, "one");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, "sendmmsg");
  EXPECT_EQ(refused.error().error, EINVAL);
  const auto rest = sender.send(std::span(destinations).subspan(1), "two");
  ASSERT_TRUE(rest) << failureText(rest.error());
  EXPECT_EQ(*rest, 2u);
  EXPECT_EQ(v6.received(), (std::vector<std::string>{"two", "two"}));
}

}  // namespace
}  // namespace platform
