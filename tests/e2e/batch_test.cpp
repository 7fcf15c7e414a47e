// Datagrams that queue up while the service is busy answering a request: the
// service takes them in batches, and its log and replies must come out exactly
// as if it had taken them one at a time.

#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "service/batch.h"
#include "support/arrival_stamps.h"

namespace e2e {
namespace {

constexpr std::string_view kRequest = "Tesmivar seek";
constexpr std::string_view kReply = "zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\n";

// Keeps the calling thread on the processor it is on while it lives, so that
// datagrams sent from different sockets reach the server in the order sent.
class PinnedThread {
 public:
  PinnedThread() {
    ::pthread_getaffinity_np(::pthread_self(), sizeof previous_, &previous_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
  }
  ~PinnedThread() { ::pthread_setaffinity_np(::pthread_self(), sizeof previous_, &previous_); }
  PinnedThread(const PinnedThread&) = delete;
  PinnedThread& operator=(const PinnedThread&) = delete;

 private:
  cpu_set_t previous_;
};

// The client host's three kinds of sender, and sockets for the replies.
class BatchTest : public TwoHostTest {
 protected:
  void SetUp() override {
    TwoHostTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    v4.emplace(*cli, AF_INET);
    v4->bindTo("192.0.2.2", 0);
    v6.emplace(*cli, AF_INET6);
    v6->bindTo("2001:db8::2", 0);
    scope = interfaceIndex(*cli, "cli0");
    linkLocal.emplace(*cli, AF_INET6);
    linkLocal->bindTo("fe80::2", 0, scope);
    replies4.emplace(*cli, AF_INET);
    replies4->bindTo("0.0.0.0", 9982);
    replies6.emplace(*cli, AF_INET6);
    replies6->bindTo("::", 9982);
  }

  enum Kind { kV4, kV6, kLinkLocal };
  // Sends to the service and returns the log line it must print.
  std::string send(Kind kind, const std::string& bytes) {
    switch (kind) {
      case kV4:
        v4->sendTo("192.0.2.1", 9981, bytes);
        return "<192.0.2.2:" + std::to_string(v4->localPort()) + "> " + bytes.substr(0, 1024) +
               "\n";
      case kV6:
        v6->sendTo("2001:db8::1", 9981, bytes);
        return "<[2001:db8::2]:" + std::to_string(v6->localPort()) + "> " + bytes.substr(0, 1024) +
               "\n";
      case kLinkLocal:
        linkLocal->sendTo("fe80::1", 9981, bytes, scope);
        return "<[fe80::2%srv0]:" + std::to_string(linkLocal->localPort()) + "> " +
               bytes.substr(0, 1024) + "\n";
    }
    return {};
  }

  // Every reply that arrives within `timeout` of the one before, counted by
  // the address it came from (the server's address of the request's family).
  std::map<std::string, int> collectReplies(int expected, std::chrono::milliseconds timeout) {
    std::map<std::string, int> received;
    for (int i = 0; i < expected; ++i) {
      std::optional<Socket::Datagram> reply;
      for (auto deadline = Clock::now() + timeout; !reply && Clock::now() < deadline;) {
        reply = replies4->receive(10ms);
        if (!reply) {
          reply = replies6->receive(10ms);
        }
      }
      if (!reply) {
        break;
      }
      EXPECT_EQ(reply->bytes, kReply);
      ++received[reply->fromAddress];
    }
    return received;
  }

  std::optional<Socket> v4, v6, linkLocal, replies4, replies6;
  std::uint32_t scope = 0;
};

// The writes to standard output ("out:<bytes>") and the replies ("reply",
// one connect each) in the order the service made them, from an strace log.
std::vector<std::string> outputAndReplies(const std::string& trace) {
  static const std::regex write(R"(write\(1, .*\) += (\d+))");
  static const std::regex connect(R"(connect\()");
  std::vector<std::string> events;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, write)) {
      events.push_back("out:" + match[1].str());
    } else if (std::regex_search(line, match, connect)) {
      events.push_back("reply");
    }
  }
  return events;
}

TEST_F(BatchTest, QueuedBurstIsLoggedInOrderAndEachRequestAnsweredInItsPlace) {
  if (run({"strace", "-V"}) != 0) {
    GTEST_SKIP() << "strace is needed to see the order of writes and replies";
  }
  TempPath trace("discoveryd-batch-trace");
  ServiceOptions options;
  options.wrapper = {
      "strace", "-f", "-qq", "-s", "0", "-o", trace.path(), "-e", "trace=write,connect"};
  // LeakSanitizer cannot work under ptrace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.environment = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"};
  Service service(*srv, {}, options);
  ASSERT_TRUE(service.waitForStdout(banner(9981), 20s)) << service.out() << service.err();

  // The first request holds the loop for half a second; everything after it
  // queues up meanwhile: 150 datagrams, which the service takes as batches of
  // 64, 64 and 22. Requests come first, in the middle and last in a batch.
  std::string expected = banner(9981);
  const std::size_t bannerEnd = expected.size();
  expected += send(kV4, std::string(kRequest));
  const std::size_t firstEnd = expected.size();
  ASSERT_TRUE(service.waitForStdout(expected)) << service.out();
  const std::map<int, Kind> requests = {
      {0, kV6}, {40, kV4}, {63, kLinkLocal}, {100, kV6}, {149, kV4}};
  std::vector<std::size_t> lineEnds;
  {
    PinnedThread pinned;
    for (int i = 0; i < 150; ++i) {
      std::string bytes = "burst " + std::to_string(i);
      if (i % 37 == 5) {
        bytes.clear();
      } else if (i % 37 == 6) {
        bytes = std::string(1024, static_cast<char>('a' + i % 26));
      } else if (i % 37 == 7) {
        bytes = std::string(2000, static_cast<char>('A' + i % 26));
      } else if (i % 37 == 8) {
        bytes = std::string("line\nfeed\0zero", 14) + std::to_string(i);
      }
      const bool request = requests.count(i) != 0;
      expected += send(request ? requests.at(i) : static_cast<Kind>(i % 3),
                       request ? std::string(kRequest) : bytes);
      lineEnds.push_back(expected.size());
    }
  }

  const std::map<std::string, int> replies = collectReplies(6, 3s);
  EXPECT_EQ(replies,
            (std::map<std::string, int>{{"192.0.2.1", 3}, {"2001:db8::1", 2}, {"fe80::1", 1}}));
  EXPECT_TRUE(service.waitForStdoutLength(expected.size(), 5s));
  service.drain(300ms);
  EXPECT_EQ(service.out(), expected);

  // One write per batch, split only around the replies: the lines up to a
  // request are written before its reply, the lines after it after the reply.
  auto chunk = [&](int first, int last) {
    const std::size_t begin = first == 0 ? firstEnd : lineEnds[first - 1];
    return "out:" + std::to_string(lineEnds[last] - begin);
  };
  const std::vector<std::string> order = {
      "out:" + std::to_string(bannerEnd),
      "out:" + std::to_string(firstEnd - bannerEnd),
      "reply",
      chunk(0, 0),
      "reply",
      chunk(1, 40),
      "reply",
      chunk(41, 63),
      "reply",
      chunk(64, 100),
      "reply",
      chunk(101, 127),
      chunk(128, 149),
      "reply",
  };
  service.waitForExit(0ms);
  EXPECT_EQ(outputAndReplies(readFile(trace.path())), order);
}

TEST_F(BatchTest, ReaderClosedWhileARequestInABatchIsAnsweredEndsTheProcessBySigpipe) {
  Service service(*srv, {});
  ASSERT_TRUE(service.waitForStdout(banner(9981), 20s)) << service.err();
  std::string expected = banner(9981) + send(kV4, std::string(kRequest));
  ASSERT_TRUE(service.waitForStdout(expected)) << service.out();
  // Queued while the first request is answered, so received as one batch.
  {
    PinnedThread pinned;
    expected += send(kV6, "before");
    expected += send(kLinkLocal, std::string(kRequest));
    send(kV4, "after");
  }
  // The lines up to the request are written before its reply; the line after
  // it is written after the reply, into a pipe that no longer has a reader.
  ASSERT_TRUE(service.waitForStdout(expected, 3s)) << service.out();
  service.closeStdoutReader();
  EXPECT_EQ(service.waitForExit(5s), 128 + SIGPIPE);
  EXPECT_EQ(service.out(), expected);
  EXPECT_EQ(collectReplies(2, 1s), (std::map<std::string, int>{{"192.0.2.1", 1}, {"fe80::1", 1}}));
  EXPECT_EQ(service.err(), "");
}

// Whether the process is stopped (state T), waiting up to a second for it.
bool becameStopped(pid_t pid) {
  for (auto deadline = Clock::now() + 1s; Clock::now() < deadline;) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end != std::string::npos && stat.compare(end, 4, ") T ") == 0) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Requests that wait in the receive queue longer than the service's bound
// are logged like every datagram and not answered; a fresh one behind them is
// answered at once. The queue is built while the service is stopped.
TEST_F(BatchTest, RequestsThatWaitedTooLongAreLoggedButNotAnswered) {
  if (!launcher().empty()) {
    // Under it setsockopt(SO_TIMESTAMPNS) fails with ENOPROTOOPT, so every
    // request counts as fresh; a real arm64 kernel stamps them.
    GTEST_SKIP() << "qemu user-mode emulation cannot pass on the kernel's arrival stamps "
                    "(SO_TIMESTAMPNS)";
  }
  support::ArrivalStamps stamps;
  ASSERT_TRUE(stamps.on());
  Service service(*srv, {});
  ASSERT_TRUE(service.waitForStdout(banner(9981), 20s)) << service.err();
  ASSERT_EQ(::kill(service.pid(), SIGSTOP), 0);
  ASSERT_TRUE(becameStopped(service.pid()));
  std::string expected = banner(9981);
  {
    PinnedThread pinned;
    expected += send(kV4, std::string(kRequest));
    expected += send(kLinkLocal, std::string(kRequest));
    expected += send(kV6, "not a request");
  }
  std::this_thread::sleep_for(service::kMaxQueueWait + 1s);
  expected += send(kV6, std::string(kRequest));
  ASSERT_EQ(::kill(service.pid(), SIGCONT), 0);

  // Any reply to the old requests would come first.
  EXPECT_EQ(collectReplies(2, 2s), (std::map<std::string, int>{{"2001:db8::1", 1}}));
  EXPECT_TRUE(service.waitForStdoutLength(expected.size(), 5s));
  service.drain(100ms);
  EXPECT_EQ(service.out(), expected);
  EXPECT_EQ(service.err(), "");
}

// A parent may hand the service a non-blocking pipe. Read slowly, the pipe is
// full at almost every batch (64 lines of 1 KiB are more than the pipe
// holds): the service must wait for room and go on where it stopped, every
// line whole and in order.
TEST_F(BatchTest, NonBlockingStandardOutputReadSlowlyKeepsEveryLineWhole) {
  ServiceOptions options;
  options.nonBlockingStdout = true;
  Service service(*srv, {}, options);
  ASSERT_TRUE(service.waitForStdout(banner(9981), 20s)) << service.err();
  std::string expected = banner(9981);
  // Rounds of 64 datagrams, each round queued before the service logs it, and
  // sent only once the last round is read, so that the receive queue never
  // overflows whatever net.core.rmem_max is.
  for (int round = 0; round < 16; ++round) {
    {
      PinnedThread pinned;
      for (int i = 0; i < 64; ++i) {
        const std::string tag = std::to_string(round) + "." + std::to_string(i) + " ";
        expected +=
            send(kV4, tag + std::string(1000 - tag.size(), static_cast<char>('a' + i % 26)));
      }
    }
    // A slow reader: a sip every 20 ms.
    for (auto deadline = Clock::now() + 10s;
         service.out().size() < expected.size() && Clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);
      service.drain(1ms);
    }
    ASSERT_EQ(service.out().size(), expected.size()) << "round " << round;
  }
  service.drain(100ms);
  EXPECT_TRUE(service.out() == expected);
  EXPECT_EQ(service.err(), "");
}

}  // namespace
}  // namespace e2e
