// The executable started with real command lines inside fresh network
// namespaces: its exits, its banner and its log of received datagrams.

#include <netinet/in.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// The exact listing that follows a flag error or a help request on standard error, headed by the
// executable's path as the harness gives it.
std::string usage() {
  return "Usage of " + executableUnderTest() +
         ":\n  -port string\n    \tudp listen port, eg: -port 9981\n";
}

class ServiceTest : public OneHostTest {};

// One command line that makes the program end, with its exit status and its whole standard output.
struct ExitCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string errPrefix;  // standard error starts with this
  bool errIsExact;        // ... and is exactly this followed by the usage listing
};

TEST_F(ServiceTest, CommandLinesThatEndTheProgram) {
  const ExitCase cases[] = {
      {{"-h"}, 0, "", "", true},
      {{"--help=yes"}, 0, "", "", true},
      {{"-nope"}, 2, "", "flag provided but not defined: -nope\n", true},
      {{"--nope=3"}, 2, "", "flag provided but not defined: -nope\n", true},
      {{"-port"}, 2, "", "flag needs an argument: -port\n", true},
      {{"---port=1"}, 2, "", "bad flag syntax: ---port=1\n", true},
      {{"-=1"}, 2, "", "bad flag syntax: -=1\n", true},
      {{"-port", "abc"}, 2, "", "panic: abcParseInt: parsing \"abc\": invalid syntax\n", false},
      {{"-port", "-h"}, 2, "", "panic: -hParseInt: parsing \"-h\": invalid syntax\n", false},
      {{"-port", " 99x "}, 2, "", "panic:  99x ParseInt: parsing \"99x\": invalid syntax\n", false},
      {{"-port=70000"}, 1, "listen udp 0.0.0.0:70000: bind: invalid argument\n", "", false},
      {{"-port=-1"}, 1, "listen udp 0.0.0.0:-1: bind: invalid argument\n", "", false},
  };
  for (const ExitCase& c : cases) {
    // Names the case by its first argument, so a failure shows which command line caused it.
    SCOPED_TRACE(c.args[0]);
    Service service(*ns, c.args);
    // waitForExit gives nullopt when the program is still running after 20 s; that fails here and
    // stops the remaining cases.
    ASSERT_EQ(service.waitForExit(20s), c.status);
    EXPECT_EQ(service.out(), c.out);
    if (c.errIsExact) {
      EXPECT_EQ(service.err(), c.errPrefix + usage());
    } else {
      // With an empty prefix, as in the two bind cases, this always holds, so only the status and
      // standard output are checked.
      EXPECT_EQ(service.err().substr(0, c.errPrefix.size()), c.errPrefix) << service.err();
    }
  }
}

TEST_F(ServiceTest, CommandLineChoosesTheListenPort) {
  struct PortCase {
    std::vector<std::string> args;
    std::uint16_t port;
  };
  // A later flag overrides an earlier one, and an empty value falls back to 9981. Surrounding
  // white space and a plus sign are accepted ("+09990" gives 9990). A plain word such as "stop",
  // or "--", ends flag parsing, so the -port after it is ignored.
  const PortCase cases[] = {
      {{}, 9981},
      {{"-port=9990"}, 9990},
      {{"--port", "9990"}, 9990},
      {{"-port="}, 9981},
      {{"-port", " +09990\t"}, 9990},
      {{"-port=1", "-port=9990"}, 9990},
      {{"stop", "-port=9990"}, 9981},
      {{"--", "-port=9990"}, 9981},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    Service service(*ns, c.args);
    EXPECT_TRUE(service.waitForStdout(banner(c.port), 20s)) << service.out() << service.err();
    // Standard output must be the banner and nothing more.
    EXPECT_EQ(service.out(), banner(c.port));
  }
}

TEST_F(ServiceTest, UndefinedPortLetsTheSystemChoose) {
  Service service(*ns, {"-port", "UnDefined"});
  // The banner ends in "> \n", so it is complete once this appears.
  ASSERT_TRUE(service.waitForStdout("> \n", 20s)) << service.out() << service.err();
  const std::string prefix = "Broadcast listen port : <[::]:";
  ASSERT_EQ(service.out().substr(0, prefix.size()), prefix);
  // std::stoi stops at the first non-digit, so the '>' after the port ends the number.
  int port = std::stoi(service.out().substr(prefix.size()));
  EXPECT_GT(port, 0);
  EXPECT_EQ(service.out(), banner(static_cast<std::uint16_t>(port)));
}

TEST_F(ServiceTest, LogsEveryDatagramRaw) {
  Service service(*ns, {});
  ASSERT_TRUE(service.waitForStdout(banner(9981), 20s)) << service.err();

  Socket v4(*ns, AF_INET);
  v4.bindTo("127.0.0.1", 0);
  Socket v6(*ns, AF_INET6);
  v6.bindTo("::1", 0);
  const std::string from4 = "<127.0.0.1:" + std::to_string(v4.localPort()) + "> ";
  const std::string from6 = "<[::1]:" + std::to_string(v6.localPort()) + "> ";

  // The length is given explicitly because the text holds a zero byte, which would otherwise end
  // the literal at 10 bytes.
  const std::string raw("line\nzero\0byte\r\xff", 16);
  const std::string oversized = std::string(1024, 'a') + std::string(976, 'b');
  v4.sendTo("127.0.0.1", 9981, "hello");
  v4.sendTo("127.0.0.1", 9981, "");
  v4.sendTo("127.0.0.1", 9981, raw);
  v4.sendTo("127.0.0.1", 9981, oversized);
  v6.sendTo("::1", 9981, "over IPv6");

  // Each datagram becomes its sender's address, a space, its bytes unchanged and a newline; an
  // empty one leaves just the address. Of the 2000-byte datagram only the first 1024 'a's appear,
  // and nothing of its tail.
  const std::string expected = banner(9981) + from4 + "hello\n" + from4 + "\n" + from4 + raw +
                               "\n" + from4 + std::string(1024, 'a') + "\n" + from6 + "over IPv6\n";
  EXPECT_TRUE(service.waitForStdoutLength(expected.size()));
  // The extra 200 ms lets any further output arrive, so that the exact comparison would catch it.
  service.drain(200ms);
  EXPECT_EQ(service.out(), expected);
}

TEST_F(ServiceTest, NamesTheZoneOfALinkLocalSender) {
  Netns client;
  joinServerAndClient(*ns, client);
  Service service(*ns, {});
  ASSERT_TRUE(service.waitForStdout(banner(9981), 20s)) << service.err();

  Socket sender(client, AF_INET6);
  // The scope is the client's interface index, yet the logged zone is the server's interface name,
  // srv0.
  std::uint32_t scope = interfaceIndex(client, "cli0");
  sender.bindTo("fe80::2", 0, scope);
  sender.sendTo("fe80::1", 9981, "zone", scope);

  const std::string line = "<[fe80::2%srv0]:" + std::to_string(sender.localPort()) + "> zone\n";
  EXPECT_TRUE(service.waitForStdout(line)) << service.out();
}

// Early in boot, or in a fresh namespace, loopback may still be down while
// another link already has IPv4. Whether the listener is dual-stack must not
// depend on any address being usable: it still is, and hears IPv4 and IPv6.
TEST(DualStack, ChosenWhileLoopbackIsStillDown) {
  // Runs without the ServiceTest fixture, so the root check is made here.
  if (!runningAsRoot()) {
    GTEST_SKIP() << "network namespaces need root";
  }
  Netns host(Loopback::down);
  Netns client;
  connect(host, "lan0", "02:00:00:00:00:50", client, "peer0", "02:00:00:00:00:51");
  host.ip({"addr", "add", "192.0.2.50/24", "dev", "lan0"});
  // nodad makes the IPv6 address usable at once, without waiting for duplicate address detection.
  host.ip({"addr", "add", "2001:db8::50/64", "dev", "lan0", "nodad"});
  client.ip({"addr", "add", "192.0.2.51/24", "dev", "peer0"});
  client.ip({"addr", "add", "2001:db8::51/64", "dev", "peer0", "nodad"});

  Service service(host, {});
  ASSERT_TRUE(service.waitForStdout("> \n", 20s)) << service.out() << service.err();
  EXPECT_EQ(service.out(), banner(9981));

  Socket replies(client, AF_INET);
  // The reply is awaited on port 9982, not on the requester's own port.
  replies.bindTo("0.0.0.0", 9982);
  Socket requester(client, AF_INET);
  requester.sendTo("192.0.2.50", 9981, "Tesmivar seek");
  const std::string line =
      "<192.0.2.51:" + std::to_string(requester.localPort()) + "> Tesmivar seek\n";
  EXPECT_TRUE(service.waitForStdout(line)) << service.out();
  auto reply = replies.receive(3s);
  ASSERT_TRUE(reply) << service.out();
  // The reply gives the MAC and IPv4 address of the host's lan0.
  EXPECT_EQ(reply->bytes, "zozoVud mac: 02:00:00:00:00:50,  ip: 192.0.2.50\r\n");

  // An IPv4 listener would never hear this one.
  Socket v6(client, AF_INET6);
  v6.sendTo("2001:db8::50", 9981, "over IPv6");
  EXPECT_TRUE(
      service.waitForStdout("<[2001:db8::51]:" + std::to_string(v6.localPort()) + "> over IPv6\n"))
      << service.out();
}

TEST_F(ServiceTest, SecondListenerOnThePortFails) {
  Service first(*ns, {});
  ASSERT_TRUE(first.waitForStdout(banner(9981), 20s)) << first.err();
  Service second(*ns, {});
  // The second instance must end with status 1, print the bind error on standard output and leave
  // standard error empty.
  EXPECT_EQ(second.waitForExit(20s), 1);
  EXPECT_EQ(second.out(), "listen udp 0.0.0.0:9981: bind: address already in use\n");
  EXPECT_EQ(second.err(), "");
}

TEST_F(ServiceTest, FailedReceiveIsLoggedAndTheLoopGoesOn) {
  // strace -V exits 0 only when strace can be started.
  if (run({"strace", "-V"}) != 0) {
    GTEST_SKIP() << "strace is needed to make a receive fail";
  }
  // The service receives with recvmmsg; under qemu-aarch64 that becomes one
  // recvmsg per datagram. The failure still names the receive step recvfrom.
  Service service(*ns, {},
                  {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=recvmmsg,recvmsg", "-e",
                   "inject=recvmmsg,recvmsg:error=ENOMEM:when=1"});
  // The injection fails only the first receive call (when=1), with ENOMEM, which the service logs
  // as this one line after the banner.
  const std::string failure =
      banner(9981) + "error during read: read udp [::]:9981: recvfrom: cannot allocate memory" +
      "<<nil>> \n";
  ASSERT_TRUE(service.waitForStdout(failure, 20s)) << service.out() << service.err();

  Socket v4(*ns, AF_INET);
  v4.bindTo("127.0.0.1", 0);
  v4.sendTo("127.0.0.1", 9981, "after");
  const std::string next = "<127.0.0.1:" + std::to_string(v4.localPort()) + "> after\n";
  EXPECT_TRUE(service.waitForStdout(next)) << service.out();
  // The exact comparison shows that the failure was logged once and the next datagram was logged
  // as usual.
  EXPECT_EQ(service.out(), failure + next);
}

}  // namespace
}  // namespace e2e
