// The batched receive against the real system, over loopback: a listener on a
// port the system chooses and client sockets sending to it.

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp.h"
#include "support/arrival_stamps.h"

namespace platform {
namespace {

constexpr std::size_t kSlot = 1024;

class Client {
 public:
  explicit Client(int family) : family_(family), fd_(::socket(family, SOCK_DGRAM, 0)) {}
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::uint16_t port, const std::string& bytes) {
    sockaddr_in in{};
    sockaddr_in6 in6{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_addr = in6addr_loopback;
    const sockaddr* to = family_ == AF_INET ? reinterpret_cast<const sockaddr*>(&in)
                                            : reinterpret_cast<const sockaddr*>(&in6);
    const socklen_t length = family_ == AF_INET ? sizeof in : sizeof in6;
    ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, to, length),
              static_cast<ssize_t>(bytes.size()));
  }
  // The text the service would print for this sender.
  std::string text() const {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    const std::string port = std::to_string(
        ntohs(family_ == AF_INET ? reinterpret_cast<sockaddr_in*>(&local)->sin_port
                                 : reinterpret_cast<sockaddr_in6*>(&local)->sin6_port));
    return family_ == AF_INET ? "127.0.0.1:" + port : "[::1]:" + port;
  }

 private:
  int family_;
  int fd_;
};

long readSysctl(const char* path) {
  std::ifstream in(path);
  long value = -1;
  in >> value;
  return value;
}

// The service's batch: 64 datagrams, each cut at 1024 bytes.
struct Batch {
  DatagramBatch datagrams{kMaxBatch, kSlot};
  std::string bytes(std::size_t i) const {
    const std::span<const std::byte> received = datagrams.bytes(i);
    return {reinterpret_cast<const char*>(received.data()), received.size()};
  }
};

// A dual-stack listener on a port the system chooses, and a client of each
// family; skipped on a host without dual-stack sockets.
class DualStackReceive : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = listenUdp(0);
    ASSERT_TRUE(opened) << failureText(opened.error());
    if (opened->local.ip.isV4()) {
      GTEST_SKIP() << "no dual-stack socket on this host";
    }
    listening.emplace(std::move(opened).value());
    port = static_cast<std::uint16_t>(listening->local.port);
  }

  std::optional<Listener> listening;
  std::uint16_t port = 0;
  Client v4{AF_INET};
  Client v6{AF_INET6};
};

TEST_F(DualStackReceive, WaitingForOneTakesWhatIsQueuedEachIntoItsOwnSlotWithItsSender) {
  const Listener& listener = *listening;

  // 70 datagrams, all queued before the first receive: a full batch of 64,
  // then the other 6.
  std::vector<std::string> sent;
  std::vector<std::string> senders;
  for (int i = 0; i < 70; ++i) {
    std::string bytes = "datagram " + std::to_string(i);
    if (i == 1) {
      bytes = "";
    } else if (i == 2) {
      bytes = std::string(1024, 'x');
    } else if (i == 3 || i == 65) {
      bytes = std::string(1024, 'y') + std::string(976, 'z');
    }
    Client& client = i % 2 == 0 ? v4 : v6;
    client.send(port, bytes);
    sent.push_back(bytes.substr(0, kSlot));
    senders.push_back(client.text());
  }

  Batch batch;
  std::size_t next = 0;
  for (std::size_t expected : {std::size_t{64}, std::size_t{6}}) {
    const auto received = batch.datagrams.receiveWaitingForOne(listener);
    ASSERT_TRUE(received) << failureText(received.error());
    ASSERT_EQ(*received, expected);
    for (std::size_t i = 0; i < *received; ++i, ++next) {
      SCOPED_TRACE(next);
      EXPECT_EQ(batch.bytes(i), sent[next]);
      EXPECT_EQ(socketAddressText(batch.datagrams.from(i)), senders[next]);
    }
  }
}

TEST(ReceiveWaitingForOne, ReturnsWithOneDatagramWithoutWaitingForMore) {
  const auto opened = listenUdp(0);
  ASSERT_TRUE(opened) << failureText(opened.error());
  const Listener& listener = *opened;
  // Should the receive wait for more than the first, it ends after this long
  // instead of never.
  timeval limit{2, 0};
  ::setsockopt(listener.socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Client v4(AF_INET);
  v4.send(static_cast<std::uint16_t>(listener.local.port), "alone");

  Batch batch;
  const auto start = std::chrono::steady_clock::now();
  const auto received = batch.datagrams.receiveWaitingForOne(listener);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(received) << failureText(received.error());
  ASSERT_EQ(*received, 1u);
  EXPECT_EQ(batch.bytes(0), "alone");
  EXPECT_LT(waited, std::chrono::seconds(1));
}

TEST(ReceiveWaitingForOne, FailureNamesTheReceiveStepAndTheLocalAddress) {
  const auto opened = listenUdp(0);
  ASSERT_TRUE(opened) << failureText(opened.error());
  const Listener& listener = *opened;
  timeval limit{0, 1000};
  ::setsockopt(listener.socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Batch batch;
  const auto received = batch.datagrams.receiveWaitingForOne(listener);
  ASSERT_FALSE(received);
  EXPECT_EQ(failureText(received.error()), "read udp " + socketAddressText(listener.local) +
                                               ": recvfrom: resource temporarily unavailable");
}

// Every datagram carries the kernel's arrival time on the real-time clock and,
// once asked for, the interface it came in on; both families on the
// dual-stack socket, and through both ways of receiving.
TEST_F(DualStackReceive, ReportsArrivalTimeAndInterface) {
  const Listener& listener = *listening;
  const auto loopback = static_cast<std::uint32_t>(::if_nametoindex("lo"));
  ASSERT_NE(loopback, 0u);

  support::ArrivalStamps stamps;
  ASSERT_TRUE(stamps.on()) << "the kernel does not stamp datagrams at arrival";
  DatagramBatch batch(4, kSlot);
  const auto sentAt = std::chrono::system_clock::now();
  v4.send(port, "before");
  const auto plain = batch.receiveWaitingForOne(listener);
  ASSERT_TRUE(plain) << failureText(plain.error());
  ASSERT_EQ(*plain, 1u);
  EXPECT_EQ(batch.interfaceIndex(0), 0u) << "not asked for";

  ASSERT_TRUE(reportArrivalInterface(listener));
  v4.send(port, "four");
  v6.send(port, "six");
  // Queued a while before they are read: the stamp is the arrival, not the read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto readAt = std::chrono::system_clock::now();
  const auto received = batch.receive(listener);
  ASSERT_TRUE(received) << failureText(received.error());
  ASSERT_EQ(*received, 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(batch.interfaceIndex(i), loopback);
    ASSERT_TRUE(batch.arrival(i).has_value());
    EXPECT_GE(*batch.arrival(i), sentAt);
    EXPECT_LT(*batch.arrival(i), readAt - std::chrono::milliseconds(100));
  }
  const auto none = batch.receive(listener);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u) << "the client's receive does not wait";
}

// The listening socket asks for 4 MiB; the kernel caps that at rmem_max and
// doubles it. A default that is already larger is left alone.
TEST(ListenUdp, AsksForADeeperReceiveQueue) {
  const long rmemMax = readSysctl("/proc/sys/net/core/rmem_max");
  const long rmemDefault = readSysctl("/proc/sys/net/core/rmem_default");
  if (rmemMax < 0 || rmemDefault < 0) {
    GTEST_SKIP() << "cannot read net.core.rmem_max and rmem_default";
  }
  const auto opened = listenUdp(0);
  ASSERT_TRUE(opened) << failureText(opened.error());
  int size = 0;
  socklen_t length = sizeof size;
  ASSERT_EQ(::getsockopt(opened->socket.get(), SOL_SOCKET, SO_RCVBUF, &size, &length), 0);
  const long asked = 2L * std::min<long>(kListenReceiveBuffer, rmemMax);
  EXPECT_EQ(size, rmemDefault >= 2L * kListenReceiveBuffer ? rmemDefault : asked);
}

// The package raises net.core.rmem_max to exactly what the socket asks for.
TEST(ListenUdp, PackagedSysctlAllowsTheRequestedQueue) {
  std::ifstream file(DISCOVERYD_SOURCE_DIR "/packaging/discoveryd.sysctl");
  ASSERT_TRUE(file) << "packaging/discoveryd.sysctl";
  std::string line;
  std::vector<std::string> settings;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] != '#') {
      settings.push_back(line);
    }
  }
  EXPECT_EQ(settings, std::vector<std::string>{"net.core.rmem_max = " +
                                               std::to_string(kListenReceiveBuffer)});
}

}  // namespace
}  // namespace platform
