// Faults around the service: its standard output gone or full, the interface
// of a requester taken away during the pause, and command lines whose port
// text is unusable, which must end the program before any socket is opened.

#include <netinet/in.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr std::string_view kRequest = "Tesmivar seek";
constexpr auto kReplyWait = 3s;

class FaultTest : public OneHostTest {};

bool straceAvailable() {
  return run({"strace", "-V"}) == 0;
}

// The service under strace, its network system calls written to `path`.
// LeakSanitizer cannot work under ptrace, so a sanitized build leaves it out.
ServiceOptions traced(const std::string& path) {
  ServiceOptions options;
  options.wrapper = {"strace", "-f", "-qq", "-o", path, "-e", "trace=%network"};
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.environment = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
  return options;
}

// Waits until a UDP socket in the network namespace of `pid` is bound to
// `port`: standard output cannot tell when it goes nowhere.
bool listensOn(pid_t pid, std::uint16_t port) {
  char local[8];
  std::snprintf(local, sizeof local, ":%04X ", port);
  const std::string tables = "/proc/" + std::to_string(pid) + "/net/";
  for (auto deadline = Clock::now() + 20s; Clock::now() < deadline;
       std::this_thread::sleep_for(10ms)) {
    if ((readFile(tables + "udp6") + readFile(tables + "udp")).find(local) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(FaultTest, StdoutToAPipeWithoutReaderEndsTheProcessBySigpipe) {
  Service service(*ns, {});
  ASSERT_TRUE(service.waitForStdout(banner(9981), 20s)) << service.err();
  service.closeStdoutReader();
  Socket client(*ns, AF_INET);
  client.sendTo("127.0.0.1", 9981, "who reads this?");
  // 128 + 13: ended by SIGPIPE at the log line's write.
  EXPECT_EQ(service.waitForExit(10s), 128 + SIGPIPE);
  EXPECT_EQ(service.err(), "");
}

TEST_F(FaultTest, StdoutOnAFullDeviceIsIgnoredAndRepliesGoOn) {
  Service service(*ns, {}, stdoutTo("/dev/full"));
  Socket replies(*ns, AF_INET);
  replies.bindTo("127.0.0.1", 9982);
  ASSERT_TRUE(listensOn(service.pid(), 9981)) << service.err();
  Socket client(*ns, AF_INET);
  client.sendTo("127.0.0.1", 9981, kRequest);
  std::optional<Socket::Datagram> reply = replies.receive(kReplyWait);
  ASSERT_TRUE(reply) << service.err();
  EXPECT_EQ(reply->bytes, "zozoVud mac: ,  ip: \r\n");

  // Log lines, an empty and a truncated one among them, are lost to the full
  // device; the loop still answers.
  client.sendTo("127.0.0.1", 9981, "");
  client.sendTo("127.0.0.1", 9981, std::string(2000, 'x'));
  client.sendTo("127.0.0.1", 9981, kRequest);
  reply = replies.receive(kReplyWait);
  ASSERT_TRUE(reply) << service.err();
  EXPECT_EQ(reply->bytes, "zozoVud mac: ,  ip: \r\n");
  EXPECT_FALSE(service.waitForExit(100ms));
  EXPECT_EQ(service.err(), "");
}

TEST_F(FaultTest, LinkLocalRequesterWhoseInterfaceIsTakenAway) {
  Netns cli;
  joinServerAndClient(*ns, cli);
  Service service(*ns, {});
  ASSERT_TRUE(service.waitForStdout(banner(9981), 20s)) << service.err();

  Socket requester(cli, AF_INET6);
  const std::uint32_t scope = interfaceIndex(cli, "cli0");
  requester.bindTo("fe80::2", 0, scope);
  requester.sendTo("fe80::1", 9981, kRequest, scope);
  const std::string logLine =
      "<[fe80::2%srv0]:" + std::to_string(requester.localPort()) + "> Tesmivar seek\n";
  ASSERT_TRUE(service.waitForStdout(logLine)) << service.out();
  // Within the pause, the link the request came over disappears (both ends);
  // the failure still names the zone by the name it had.
  ns->ip({"link", "del", "srv0"});
  const std::string failure =
      "error during dialUDP: dial udp [fe80::2%srv0]:9982: connect: network is unreachable";
  ASSERT_TRUE(service.waitForStdout(logLine + failure, 3s)) << service.out();

  Socket local(*ns, AF_INET6);
  local.bindTo("::1", 0);
  local.sendTo("::1", 9981, "still there");
  const std::string next = "<[::1]:" + std::to_string(local.localPort()) + "> still there\n";
  EXPECT_TRUE(service.waitForStdout(logLine + failure + next)) << service.out();
}

// The process that runs the program started as `pid`: a wrapper such as
// strace runs it as its only child; a launcher such as qemu-aarch64 runs it
// inside its own process.
pid_t innermostProcess(pid_t pid) {
  for (int depth = 0; depth < 4; ++depth) {
    const std::string id = std::to_string(pid);
    const std::string children = readFile("/proc/" + id + "/task/" + id + "/children");
    if (children.empty()) {
      break;
    }
    pid = std::stoi(children);
  }
  return pid;
}

std::string descriptorTarget(pid_t pid, int fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[256];
  ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n < 0 ? "(closed)" : std::string(target, static_cast<std::size_t>(n));
}

// Started without standard output, or without standard input and output, the
// service must not let a socket take over descriptor 0, 1 or 2: its log would
// go into the listening socket, or an error text into the reply socket, that
// is, to the requester. The send of the first reply is made to fail, so that
// its error text is written; the requester must get nothing from that request
// and then exactly the reply to the next one.
TEST_F(FaultTest, ClosedStandardStreamsAreNotTakenOverBySockets) {
  if (!straceAvailable()) {
    GTEST_SKIP() << "strace is needed to make a send fail";
  }
  Netns cli;
  joinServerAndClient(*ns, cli);
  const std::string replyText = "zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\n";

  struct ClosedCase {
    const char* name;
    std::vector<int> closed;
  };
  for (const ClosedCase& c :
       {ClosedCase{"stdout closed", {1}}, ClosedCase{"stdin and stdout closed", {0, 1}}}) {
    SCOPED_TRACE(c.name);
    // Writes: the banner, the log line, then the reply, which fails.
    ServiceOptions options = traced("/dev/null");  // for its sanitizer settings
    options.wrapper = {"strace",      "-f",        "-qq",
                       "-o",          "/dev/null", "-e",
                       "trace=write", "-e",        "inject=write:error=EPERM:when=3"};
    options.closed = c.closed;
    Service service(*ns, {}, options);
    Socket replies(cli, AF_INET);
    replies.bindTo("0.0.0.0", 9982);
    ASSERT_TRUE(listensOn(service.pid(), 9981)) << service.err();

    Socket client(cli, AF_INET);
    client.sendTo("192.0.2.1", 9981, kRequest);
    client.sendTo("192.0.2.1", 9981, kRequest);
    std::vector<std::string> received;
    for (auto deadline = Clock::now() + 2 * kReplyWait;
         Clock::now() < deadline && (received.empty() || received.back() != replyText);) {
      if (auto datagram = replies.receive(200ms)) {
        received.push_back(datagram->bytes);
      }
    }
    EXPECT_EQ(received, std::vector<std::string>{replyText});

    const pid_t program = innermostProcess(service.pid());
    for (int fd = 0; fd <= 2; ++fd) {
      EXPECT_EQ(descriptorTarget(program, fd).rfind("socket:", 0), std::string::npos)
          << "descriptor " << fd << " is " << descriptorTarget(program, fd);
    }
    EXPECT_FALSE(service.waitForExit(100ms));
    EXPECT_EQ(service.err(), "");
  }
}

// Command lines that must end the program before it opens a socket, each run
// under strace; the last case, a usable port text, shows the trace does see
// the sockets when they are opened.
TEST_F(FaultTest, UnusablePortTextsEndBeforeAnySocketIsOpened) {
  if (!straceAvailable()) {
    GTEST_SKIP() << "strace is needed to watch the system calls";
  }
  // Occupies the control case's port, so that its listen fails and it ends.
  Socket occupant(*ns, AF_INET);
  occupant.bindTo("0.0.0.0", 9990);

  struct CommandLineCase {
    std::vector<std::string> args;
    int status;
    std::string errPrefix;
    std::string out;
    bool opensSocket = false;
  };
  const CommandLineCase cases[] = {
      {{"-port", "abc"}, 2, "panic: abcParseInt: parsing \"abc\": invalid syntax\n", ""},
      {{"-port=-h"}, 2, "panic: -hParseInt: parsing \"-h\": invalid syntax\n", ""},
      {{"--port", " 99x "}, 2, "panic:  99x ParseInt: parsing \"99x\": invalid syntax\n", ""},
      {{"-port", "0x10"}, 2, "panic: 0x10ParseInt", ""},
      {{"-port", "1_000"}, 2, "panic: 1_000ParseInt", ""},
      {{"-port", "1 2"}, 2, "panic: 1 2ParseInt", ""},
      {{"-port", "\xd9\xa3"}, 2, "panic: \xd9\xa3ParseInt", ""},  // ARABIC-INDIC DIGIT THREE
      {{"-port", "\xc2\xa0"}, 2, "panic: \xc2\xa0ParseInt: parsing \"\": invalid syntax\n", ""},
      {{"-port", " undefined"}, 2, "panic:  undefinedParseInt", ""},
      {{"-port", "9223372036854775808"}, 2, "panic: 9223372036854775808ParseInt", ""},
      {{"-port", "99999999999999999999x"}, 2, "panic: 99999999999999999999xParseInt", ""},
      {{"-port"}, 2, "flag needs an argument: -port\n", ""},
      {{"-prot=9990"}, 2, "flag provided but not defined: -prot\n", ""},
      // Usable texts, but no UDP port: refused before the system is asked.
      {{"-port=70000"}, 1, "", "listen udp 0.0.0.0:70000: bind: invalid argument\n"},
      {{"-port=-9990"}, 1, "", "listen udp 0.0.0.0:-9990: bind: invalid argument\n"},
      {{"-port", "9990"}, 1, "", "listen udp 0.0.0.0:9990: bind: address already in use\n", true},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempPath trace("discoveryd-trace");
    Service service(*ns, c.args, traced(trace.path()));
    ASSERT_EQ(service.waitForExit(20s), c.status) << service.out() << service.err();
    EXPECT_EQ(service.out(), c.out);
    EXPECT_EQ(service.err().substr(0, c.errPrefix.size()), c.errPrefix) << service.err();
    const std::string calls = readFile(trace.path());
    if (c.opensSocket) {
      EXPECT_NE(calls.find("socket(AF_INET6"), std::string::npos) << calls;
    } else {
      EXPECT_EQ(calls.find("socket("), std::string::npos) << calls;
    }
  }
}

}  // namespace
}  // namespace e2e
