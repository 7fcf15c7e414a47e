// Discovery requests from a client on another host (a second network
// namespace on the far end of a veth pair), answered by the real executable.

#include <netinet/in.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr std::string_view kRequest = "Tesmivar seek";
constexpr auto kPause = 500ms;
// Generous: emulated builds are slow, and shared machines are noisy.
constexpr auto kLateness = 2500ms;

// Service host "srv" and client host "cli", as joinServerAndClient sets them up.
class ReplyTest : public TwoHostTest {
 protected:
  // A client socket on cli listening for replies on port 9982.
  std::unique_ptr<Socket> replyListener(int family = AF_INET) {
    auto socket = std::make_unique<Socket>(*cli, family);
    socket->bindTo(family == AF_INET ? "0.0.0.0" : "::", 9982);
    return socket;
  }

  std::unique_ptr<Service> startService(const std::vector<std::string>& args = {},
                                        std::uint16_t port = 9981) {
    auto service = std::make_unique<Service>(*srv, args);
    EXPECT_TRUE(service->waitForStdout(banner(port), 20s)) << service->out() << service->err();
    return service;
  }

  const std::string kReplyV4 = "zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\n";
};

TEST_F(ReplyTest, BroadcastRequestIsAnsweredAfterThePause) {
  auto service = startService();
  auto replies = replyListener();
  for (const char* destination : {"255.255.255.255", "192.0.2.255"}) {
    SCOPED_TRACE(destination);
    Socket client(*cli, AF_INET);
    client.enableBroadcast();
    auto sent = Clock::now();
    client.sendTo(destination, 9981, kRequest);

    auto reply = replies->receive(kPause + kLateness);
    ASSERT_TRUE(reply) << service->out();
    EXPECT_EQ(reply->bytes, kReplyV4);
    EXPECT_EQ(reply->fromAddress, "192.0.2.1");
    EXPECT_NE(reply->fromPort, 9981);
    EXPECT_GE(reply->arrived - sent, kPause);
    const std::string logLine =
        "<192.0.2.2:" + std::to_string(client.localPort()) + "> Tesmivar seek\n";
    EXPECT_TRUE(service->waitForStdout(logLine)) << service->out();
  }
  EXPECT_FALSE(replies->receive(300ms)) << "one reply per request";
}

TEST_F(ReplyTest, MovedListenPortStillRepliesToPort9982) {
  auto service = startService({"-port", "9990"}, 9990);
  auto replies = replyListener();
  Socket client(*cli, AF_INET);
  client.sendTo("192.0.2.1", 9990, kRequest);
  auto reply = replies->receive(kPause + kLateness);
  ASSERT_TRUE(reply) << service->out();
  EXPECT_EQ(reply->bytes, kReplyV4);
}

TEST_F(ReplyTest, RequestsAreAnsweredOneAfterAnother) {
  auto service = startService();
  auto replies = replyListener();
  Socket client(*cli, AF_INET);
  for (int i = 0; i < 3; ++i) {
    client.sendTo("192.0.2.1", 9981, kRequest);
  }
  std::vector<Clock::time_point> arrivals;
  for (int i = 0; i < 3; ++i) {
    auto reply = replies->receive(kPause + kLateness);
    ASSERT_TRUE(reply) << "reply " << i << "\n" << service->out();
    EXPECT_EQ(reply->bytes, kReplyV4);
    arrivals.push_back(reply->arrived);
  }
  for (int i = 1; i < 3; ++i) {
    EXPECT_GE(arrivals[i] - arrivals[i - 1], kPause - 50ms);
  }
}

TEST_F(ReplyTest, NearMissesAreLoggedButNotAnswered) {
  auto service = startService();
  auto replies = replyListener();
  Socket client(*cli, AF_INET);
  const std::string port = std::to_string(client.localPort());
  const std::string nearMisses[] = {"Tesmivar seek\n", "tesmivar seek", "Tesmivar seekX",
                                    "Tesmivar see", "TESMIVAR SEEK"};
  std::string expected = banner(9981);
  for (const std::string& bytes : nearMisses) {
    client.sendTo("192.0.2.1", 9981, bytes);
    expected += "<192.0.2.2:" + std::to_string(client.localPort()) + "> " + bytes + "\n";
  }
  // A real request last: if any near miss were answered, its reply would
  // arrive before this one's pause is over.
  auto sent = Clock::now();
  client.sendTo("192.0.2.1", 9981, kRequest);
  auto reply = replies->receive(kPause + kLateness);
  ASSERT_TRUE(reply);
  EXPECT_GE(reply->arrived - sent, kPause);
  EXPECT_FALSE(replies->receive(700ms));
  EXPECT_TRUE(service->waitForStdout(expected)) << service->out();
}

TEST_F(ReplyTest, IPv6RequestersAreAnsweredOverIPv6) {
  auto service = startService();
  auto replies = replyListener(AF_INET6);
  std::uint32_t scope = interfaceIndex(*cli, "cli0");
  struct Requester {
    const char* source;
    const char* destination;
    std::uint32_t scope;
  };
  for (Requester requester :
       {Requester{"2001:db8::2", "2001:db8::1", 0}, Requester{"fe80::2", "fe80::1", scope}}) {
    SCOPED_TRACE(requester.source);
    Socket client(*cli, AF_INET6);
    client.bindTo(requester.source, 0, requester.scope);
    client.sendTo(requester.destination, 9981, kRequest, requester.scope);
    auto reply = replies->receive(kPause + kLateness);
    ASSERT_TRUE(reply) << service->out();
    EXPECT_EQ(reply->bytes, kReplyV4);
    EXPECT_EQ(reply->fromAddress, std::string(requester.destination));
  }
}

TEST_F(ReplyTest, ListsEveryIPv4AddressInTheSystemsOrderAndOnlyTheFirstMac) {
  // A second link with its own hardware address, and more addresses; the
  // loopback-range address on an ordinary link is left out.
  Netns far;
  connect(*srv, "srv1", "02:00:00:00:00:11", far, "far0", "02:00:00:00:00:12");
  srv->ip({"addr", "add", "192.0.2.7/24", "dev", "srv0"});
  srv->ip({"addr", "add", "198.51.100.1/24", "dev", "srv1"});
  srv->ip({"addr", "add", "127.0.1.1/8", "dev", "srv1"});
  auto service = startService();
  auto replies = replyListener();
  Socket client(*cli, AF_INET);
  client.sendTo("192.0.2.1", 9981, kRequest);
  auto reply = replies->receive(kPause + kLateness);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes,
            "zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1,192.0.2.7,198.51.100.1\r\n");
}

// Addresses added and deleted while a reply reads the address table make the
// kernel mark its dump interrupted, and such a dump may skip or repeat any
// address: each reply must still list every address that stays exactly once.
TEST_F(ReplyTest, EveryUnchangingAddressOnceWhileOthersComeAndGo) {
  // 192.0.2.1 and 241 secondaries stay; 508 host addresses of the other two
  // documentation networks come and go on the same link, as primaries that
  // the kernel lists before the secondaries of 192.0.2.0/24.
  std::vector<std::string> stable = {"192.0.2.1"};
  std::string secondaries;
  for (int host = 10; host <= 250; ++host) {
    stable.push_back("192.0.2." + std::to_string(host));
    secondaries += "addr add " + stable.back() + "/24 dev srv0\n";
  }
  srv->ipBatch(secondaries);
  std::string adds;
  std::string deletes;
  for (const char* network : {"198.51.100.", "203.0.113."}) {
    for (int host = 1; host <= 254; ++host) {
      adds += "addr add " + std::string(network) + std::to_string(host) + "/32 dev srv0\n";
      deletes += "addr del " + std::string(network) + std::to_string(host) + "/32 dev srv0\n";
    }
  }
  TempPath churnBatch("ddtest-churn");
  {
    std::ofstream file(churnBatch.path());
    file << adds << deletes;
  }
  // At most 200 rounds of 1016 changes; it is killed when the test ends.
  support::ChildProcess churn(support::ChildOptions{
      .argv = {"sh", "-c",
               "i=0; while [ $i -lt 200 ]; do ip -force -batch \"$1\" 2>/dev/null; "
               "i=$((i + 1)); done",
               "churn", churnBatch.path()},
      .netns = &*srv,
      .ownProcessGroup = true});

  auto service = startService();
  auto replies = replyListener();
  Socket client(*cli, AF_INET);
  constexpr int kReplies = 6;
  for (int i = 0; i < kReplies; ++i) {
    SCOPED_TRACE("reply " + std::to_string(i));
    client.sendTo("192.0.2.1", 9981, kRequest);
    auto reply = replies->receive(kPause + kLateness);
    ASSERT_TRUE(reply) << service->out();
    const std::string prefix = "zozoVud mac: 02:00:00:00:00:01,  ip: ";
    ASSERT_EQ(reply->bytes.rfind(prefix, 0), 0u) << reply->bytes;
    ASSERT_TRUE(reply->bytes.ends_with("\r\n")) << reply->bytes;
    std::map<std::string, int> listed;
    std::stringstream ips(reply->bytes.substr(prefix.size()));
    for (std::string ip; std::getline(ips, ip, ',');) {
      ++listed[ip.substr(0, ip.find('\r'))];
    }
    std::vector<std::string> wrong;
    for (const std::string& ip : stable) {
      if (listed[ip] != 1) {
        wrong.push_back(ip + " listed " + std::to_string(listed[ip]) + " times");
      }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
  }
  EXPECT_EQ(service->out().find("fail to get net interfaces"), std::string::npos) << service->out();
  EXPECT_FALSE(churn.waitForExit(0ms)) << "the addresses stopped changing before the replies ended";
}

TEST(ReplyWithoutInterfaces, OnlyLoopbackGivesEmptyTexts) {
  if (!runningAsRoot()) {
    GTEST_SKIP() << "network namespaces need root";
  }
  Netns lonely;
  Service service(lonely, {});
  ASSERT_TRUE(service.waitForStdout(banner(9981), 20s)) << service.err();
  Socket replies(lonely, AF_INET);
  replies.bindTo("127.0.0.1", 9982);
  Socket client(lonely, AF_INET);
  client.sendTo("127.0.0.1", 9981, kRequest);
  auto reply = replies.receive(kPause + kLateness);
  ASSERT_TRUE(reply) << service.out();
  EXPECT_EQ(reply->bytes, "zozoVud mac: ,  ip: \r\n");
}

TEST_F(ReplyTest, DialFailureIsLoggedAndTheLoopGoesOn) {
  auto service = startService();
  Socket client(*cli, AF_INET);
  client.sendTo("192.0.2.1", 9981, kRequest);
  const std::string logLine =
      "<192.0.2.2:" + std::to_string(client.localPort()) + "> Tesmivar seek\n";
  ASSERT_TRUE(service->waitForStdout(logLine)) << service->out();
  // Within the pause, take away the service's only route back.
  srv->ip({"addr", "flush", "dev", "srv0"});
  const std::string failure =
      "error during dialUDP: dial udp 192.0.2.2:9982: connect: network is unreachable";
  ASSERT_TRUE(service->waitForStdout(failure, kPause + kLateness)) << service->out();

  srv->ip({"addr", "add", "192.0.2.1/24", "dev", "srv0"});
  client.sendTo("192.0.2.1", 9981, "still there");
  EXPECT_TRUE(service->waitForStdout(failure + "<192.0.2.2:" + std::to_string(client.localPort()) +
                                     "> still there\n"))
      << service->out();
}

TEST_F(ReplyTest, WriteFailureIsLoggedAndTheLoopGoesOn) {
  if (run({"strace", "-V"}) != 0) {
    GTEST_SKIP() << "strace is needed to make a send fail";
  }
  // The third write is the reply: the banner and the log line come first.
  Service service(*srv, {},
                  {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=write", "-e",
                   "inject=write:error=EPERM:when=3"});
  ASSERT_TRUE(service.waitForStdout(banner(9981), 20s)) << service.err();
  auto replies = replyListener();
  Socket client(*cli, AF_INET);
  client.sendTo("192.0.2.1", 9981, kRequest);
  ASSERT_TRUE(service.waitForStdout(": write: operation not permitted", kPause + kLateness))
      << service.out();
  EXPECT_FALSE(replies->receive(100ms));

  const std::string& out = service.out();
  const std::string prefix = "error during write: write udp 192.0.2.1:";
  auto at = out.find(prefix);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find("->192.0.2.2:9982: write: operation not permitted", at), std::string::npos)
      << out;

  client.sendTo("192.0.2.1", 9981, kRequest);
  auto reply = replies->receive(kPause + kLateness);
  ASSERT_TRUE(reply) << service.out();
  EXPECT_EQ(reply->bytes, kReplyV4);
}

}  // namespace
}  // namespace e2e
