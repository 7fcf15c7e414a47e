// A flood of random datagrams from several IPv4 and IPv6 senders on another
// host, with discovery requests mixed in. The service must stay up, log every
// datagram the kernel delivered to it exactly once and in order per sender
// (what the kernel dropped is read from its UDP counters), answer every
// request it logged, and end with the memory and descriptors it started with.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr std::string_view kRequest = "Tesmivar seek";
constexpr std::string_view kReply = "zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\n";
constexpr std::size_t kReceiveBuffer = 1024;
constexpr std::size_t kMaxLength = 2000;
constexpr int kSendersPerFamily = 4;
constexpr int kSegments = 100;  // one request each, so at least a hundred replies
constexpr auto kReplyWait = 5s;
constexpr int kResends = 10;  // further requests when one was dropped
constexpr auto kTimeLimit = 240s;
// Payloads of at least this length start with an identifier.
constexpr std::size_t kIdLength = 8;

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

// One datagram of the flood; its bytes are computed again from its number.
struct Datagram {
  std::uint16_t length = 0;
  std::uint8_t sender = 0;
  bool request = false;
  bool sent = false;
};

// Random bytes. From kIdLength bytes on, the first are 0xfe and the number in
// seven base-128 digits with the high bit set, which makes the datagram unique
// and keeps line feeds out of its start. Shorter ones hold no line feed at
// all. Either way, the log line of one datagram can never pass for the line
// of another one that it does not equal.
std::string payloadOf(std::uint32_t number, const Datagram& datagram) {
  if (datagram.request) {
    return std::string(kRequest);
  }
  std::string bytes(datagram.length, '\0');
  std::uint64_t state = 0x5eed0000ULL + number;
  for (char& byte : bytes) {
    byte = static_cast<char>(splitmix64(state));
  }
  if (datagram.length >= kIdLength) {
    bytes[0] = static_cast<char>(0xfe);
    for (std::size_t i = 1; i < kIdLength; ++i) {
      bytes[i] = static_cast<char>(0x80 | ((std::uint64_t{number} >> (7 * (i - 1))) & 0x7f));
    }
  } else {
    std::replace(bytes.begin(), bytes.end(), '\n', 'n');
  }
  return bytes;
}

// Whether the file at `path` ends with `text`.
bool endsWith(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (!in || size < static_cast<std::streamoff>(text.size())) {
    return false;
  }
  std::string tail(text.size(), '\0');
  in.seekg(size - static_cast<std::streamoff>(text.size()));
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  return in && tail == text;
}

// Named counters of one protocol from /proc/<pid>/net/snmp ("Udp:" header
// line, then the value line) or /proc/<pid>/net/snmp6 ("Udp6RcvbufErrors n").
// Both belong to the network namespace of the process.
std::map<std::string, std::int64_t> udpCounters(pid_t pid) {
  std::map<std::string, std::int64_t> counters;
  const std::string proc = "/proc/" + std::to_string(pid) + "/net/";
  std::istringstream snmp(readFile(proc + "snmp"));
  for (std::string names, values; std::getline(snmp, names) && std::getline(snmp, values);) {
    if (names.rfind("Udp: ", 0) != 0) {
      continue;
    }
    std::istringstream nameWords(names.substr(5));
    std::istringstream valueWords(values.substr(5));
    for (std::string name; nameWords >> name;) {
      valueWords >> counters["Udp" + name];
    }
  }
  std::istringstream snmp6(readFile(proc + "snmp6"));
  for (std::string name; snmp6 >> name;) {
    snmp6 >> counters[name];
  }
  return counters;
}

std::int64_t receiveBufferErrors(pid_t pid) {
  auto counters = udpCounters(pid);
  return counters["UdpRcvbufErrors"] + counters["Udp6RcvbufErrors"];
}

// Bytes waiting in the receive queues of the UDP sockets bound to `port` in
// the network namespace of `pid` (the rx_queue column of /proc/net/udp{,6}).
std::int64_t queuedBytes(pid_t pid, std::uint16_t port) {
  char local[8];
  std::snprintf(local, sizeof local, ":%04X", port);
  std::int64_t queued = 0;
  for (const char* table : {"udp", "udp6"}) {
    std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/net/" + table));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string slot, localAddress, remoteAddress, state, queues;
      fields >> slot >> localAddress >> remoteAddress >> state >> queues;
      if (localAddress.size() >= 5 &&
          localAddress.compare(localAddress.size() - 5, 5, local) == 0 &&
          queues.find(':') != std::string::npos) {
        queued += std::stoll(queues.substr(queues.find(':') + 1), nullptr, 16);
      }
    }
  }
  return queued;
}

// Resident set size and its peak, in kB, from /proc/<pid>/status.
struct Memory {
  long rss = -1;
  long hwm = -1;
};
Memory memoryOf(pid_t pid) {
  Memory memory;
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      memory.rss = std::stol(line.substr(6));
    } else if (line.rfind("VmHWM:", 0) == 0) {
      memory.hwm = std::stol(line.substr(6));
    }
  }
  return memory;
}

// Whether the process runs with AddressSanitizer's runtime library.
bool sanitized(pid_t pid) {
  return readFile("/proc/" + std::to_string(pid) + "/maps").find("libasan") != std::string::npos;
}

// Every open descriptor with what it refers to ("socket:[1234]", a path).
std::map<int, std::string> descriptorsOf(pid_t pid) {
  std::map<int, std::string> descriptors;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    descriptors[std::stoi(entry.path().filename())] =
        std::filesystem::read_symlink(entry.path(), error).string();
  }
  return descriptors;
}

// UDP sockets of the namespace (the rows of /proc/<pid>/net/udp and udp6).
std::size_t udpSocketsAround(pid_t pid) {
  std::size_t rows = 0;
  for (const char* table : {"udp", "udp6"}) {
    std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/net/" + table));
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      ++rows;
    }
  }
  return rows;
}

class FloodTest : public TwoHostTest {
 protected:
  void SetUp() override {
    TwoHostTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    // Fixed neighbours: datagrams queued while an address is being resolved
    // could be dropped without any UDP counter knowing.
    for (auto [ns, dev, address, mac] :
         {std::tuple{&*cli, "cli0", "192.0.2.1", "02:00:00:00:00:01"},
          std::tuple{&*cli, "cli0", "2001:db8::1", "02:00:00:00:00:01"},
          std::tuple{&*srv, "srv0", "192.0.2.2", "02:00:00:00:00:02"},
          std::tuple{&*srv, "srv0", "2001:db8::2", "02:00:00:00:00:02"}}) {
      ns->ip({"neigh", "replace", address, "lladdr", mac, "dev", dev, "nud", "permanent"});
    }
    std::filesystem::create_directories(logDirectory);
  }
  void TearDown() override { std::filesystem::remove_all(logDirectory); }

  const std::string logDirectory = "/tmp/discoveryd-flood-" + std::to_string(::getpid());
};

TEST_F(FloodTest, SurvivesAndLogsEveryDeliveredDatagramOnce) {
  // Emulated runs are far slower; they get a tenth of the datagrams.
  const bool emulated = !launcher().empty();
  const std::uint32_t total = emulated ? 10'000 : 100'000;
  const auto start = Clock::now();

  const std::string logPath = logDirectory + "/stdout";
  Service service(*srv, {}, stdoutTo(logPath));
  const pid_t pid = service.pid();
  auto logged = [&](std::string_view text) { return readFile(logPath).find(text) == 0; };
  for (auto deadline = Clock::now() + 20s; !logged(banner(9981)) && Clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(logged(banner(9981))) << readFile(logPath) << service.err();

  std::vector<std::unique_ptr<Socket>> senders;
  std::map<std::string, int> senderByAddress;
  std::vector<std::string> senderAddress;
  for (int i = 0; i < 2 * kSendersPerFamily; ++i) {
    const bool v4 = i < kSendersPerFamily;
    senders.push_back(std::make_unique<Socket>(*cli, v4 ? AF_INET : AF_INET6));
    senders.back()->bindTo(v4 ? "192.0.2.2" : "2001:db8::2", 0);
    const std::string port = std::to_string(senders.back()->localPort());
    senderAddress.push_back(v4 ? "192.0.2.2:" + port : "[2001:db8::2]:" + port);
    senderByAddress[senderAddress.back()] = i;
  }
  Socket replies4(*cli, AF_INET);
  replies4.bindTo("0.0.0.0", 9982);
  Socket replies6(*cli, AF_INET6);
  replies6.bindTo("::", 9982);

  std::vector<Datagram> datagrams;
  datagrams.reserve(total + kSegments * (kResends + 2) + 8);
  std::vector<std::vector<std::uint32_t>> sentBy(senders.size());
  int repliesReceived = 0;
  int wrongReplies = 0;

  auto send = [&](Datagram datagram) {
    const auto number = static_cast<std::uint32_t>(datagrams.size());
    const std::string bytes = payloadOf(number, datagram);
    const Socket& socket = *senders[datagram.sender];
    const bool v4 = datagram.sender < kSendersPerFamily;
    sockaddr_storage to{};
    socklen_t length = 0;
    if (v4) {
      auto* in = reinterpret_cast<sockaddr_in*>(&to);
      in->sin_family = AF_INET;
      in->sin_port = htons(9981);
      in->sin_addr.s_addr = htonl(0xc0000201);  // 192.0.2.1
      length = sizeof(sockaddr_in);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(9981);
      const std::array<std::uint8_t, 16> server = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                                   0,    0,    0,    0,    0, 0, 0, 1};
      std::copy(server.begin(), server.end(), in6->sin6_addr.s6_addr);
      length = sizeof(sockaddr_in6);
    }
    // A datagram the sending side refuses never reached the service.
    datagram.sent =
        ::sendto(socket.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 length) == static_cast<ssize_t>(bytes.size());
    sentBy[datagram.sender].push_back(number);
    datagrams.push_back(datagram);
  };
  // Waits for one reply on either family's socket.
  auto awaitReply = [&](std::chrono::milliseconds timeout) {
    pollfd waiting[2] = {{replies4.fd(), POLLIN, 0}, {replies6.fd(), POLLIN, 0}};
    if (::poll(waiting, 2, static_cast<int>(timeout.count())) <= 0) {
      return false;
    }
    Socket& ready = (waiting[0].revents & POLLIN) != 0 ? replies4 : replies6;
    auto reply = ready.receive(0ms);
    if (!reply) {
      return false;
    }
    ++repliesReceived;
    wrongReplies += reply->bytes != kReply;
    return true;
  };
  // Asks again from `sender` until a reply comes; a request can be dropped
  // like any other datagram when the service's queue is full.
  auto settle = [&](int sender) {
    for (int resend = 0; resend < kResends && !awaitReply(kReplyWait); ++resend) {
      send(Datagram{static_cast<std::uint16_t>(kRequest.size()), static_cast<std::uint8_t>(sender),
                    true});
    }
  };

  // The reply reaches the client while the service may still be closing its
  // socket. Once a datagram sent after it is logged, the reply has finished:
  // the loop reads one datagram at a time.
  auto quiesce = [&]() {
    send(Datagram{static_cast<std::uint16_t>(kIdLength), 0});
    const std::string line =
        "<" + senderAddress[0] + "> " +
        payloadOf(static_cast<std::uint32_t>(datagrams.size() - 1), datagrams.back()) + "\n";
    for (auto deadline = Clock::now() + kReplyWait; Clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
      if (endsWith(logPath, line)) {
        return true;
      }
    }
    return false;
  };

  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> lengthOf(0, kMaxLength);
  std::uniform_int_distribution<int> senderOf(0, 2 * kSendersPerFamily - 1);
  const std::int64_t dropsBefore = receiveBufferErrors(pid);

  // Warm-up: one reply and a few datagrams before memory and descriptors are
  // taken as the baseline, so that what the first reply allocates once
  // (libc, netlink buffers) is in it.
  for (int i = 0; i < 2 * kSendersPerFamily; ++i) {
    send(Datagram{static_cast<std::uint16_t>(lengthOf(random)), static_cast<std::uint8_t>(i)});
  }
  send(Datagram{static_cast<std::uint16_t>(kRequest.size()), 0, true});
  settle(0);
  ASSERT_EQ(repliesReceived, 1) << service.err();
  ASSERT_TRUE(quiesce());
  const Memory memoryBefore = memoryOf(pid);
  const auto descriptorsBefore = descriptorsOf(pid);
  const std::size_t socketsBefore = udpSocketsAround(pid);

  const std::uint32_t perSegment = total / kSegments;
  std::uniform_int_distribution<std::uint32_t> requestAt(0, perSegment - 1);
  for (int segment = 0; segment < kSegments; ++segment) {
    ASSERT_LT(Clock::now() - start, kTimeLimit) << "segment " << segment;
    const std::uint32_t at = requestAt(random);
    int requester = 0;
    for (std::uint32_t i = 0; i < perSegment; ++i) {
      const auto sender = static_cast<std::uint8_t>(senderOf(random));
      // Before the request the senders wait now and then for the service to
      // catch up, and the request goes into an empty queue, so that it is
      // seldom dropped itself; what follows it arrives during the pause and
      // overflows the queue.
      if (i == at || (i < at && i % 64 == 0)) {
        const std::int64_t enough = i == at ? 0 : 64 * 1024;
        for (auto deadline = Clock::now() + 2s;
             queuedBytes(pid, 9981) > enough && Clock::now() < deadline;) {
          std::this_thread::sleep_for(1ms);
        }
      }
      if (i == at) {
        requester = sender;
        send(Datagram{static_cast<std::uint16_t>(kRequest.size()), sender, true});
      }
      send(Datagram{static_cast<std::uint16_t>(lengthOf(random)), sender});
    }
    settle(requester);
  }
  // A last request after everything: its reply means all before it is read.
  send(Datagram{static_cast<std::uint16_t>(kRequest.size()), 0, true});
  settle(0);
  EXPECT_TRUE(quiesce());
  // Replies that came late, after a request had already been sent again.
  while (awaitReply(0ms)) {
  }
  const auto flooded = Clock::now();

  const Memory memoryAfter = memoryOf(pid);
  const auto descriptorsAfter = descriptorsOf(pid);
  const std::size_t socketsAfter = udpSocketsAround(pid);
  const std::int64_t drops = receiveBufferErrors(pid) - dropsBefore;
  EXPECT_FALSE(service.waitForExit(0ms)) << "the service ended: " << service.err();

  // Read the log back, line by line: the sender's address tells whose line
  // it is, and the line must be the next datagram that sender sent, short of
  // any the kernel dropped.
  const std::string log = readFile(logPath);
  std::vector<std::size_t> nextOf(senders.size(), 0);
  std::size_t position = banner(9981).size();
  std::uint64_t delivered = 0;
  int requestsLogged = 0;
  std::string parseFailure;
  while (position < log.size() && parseFailure.empty()) {
    const std::size_t close = log.find("> ", position);
    if (log[position] != '<' || close == std::string::npos ||
        !senderByAddress.count(log.substr(position + 1, close - position - 1))) {
      parseFailure = "no known sender at offset " + std::to_string(position);
      break;
    }
    const int sender = senderByAddress[log.substr(position + 1, close - position - 1)];
    position = close + 2;
    std::vector<std::uint32_t>& mine = sentBy[sender];
    std::size_t& next = nextOf[sender];
    bool matched = false;
    for (; next < mine.size() && !matched; ++next) {
      Datagram& candidate = datagrams[mine[next]];
      const std::string line = payloadOf(mine[next], candidate).substr(0, kReceiveBuffer) + "\n";
      if (candidate.sent && log.compare(position, line.size(), line) == 0) {
        matched = true;
        ++delivered;
        requestsLogged += candidate.request;
        position += line.size();
      }
    }
    if (!matched) {
      parseFailure = "the line at offset " + std::to_string(position) + " is none of sender " +
                     std::to_string(sender) + "'s datagrams after the last one logged";
    }
  }
  const auto sent = static_cast<std::uint64_t>(
      std::count_if(datagrams.begin(), datagrams.end(), [](const Datagram& d) { return d.sent; }));

  std::printf(
      "flood: %zu datagrams (%llu sent) from %zu senders in %.1f s; %llu logged, %lld dropped by "
      "the kernel; %d requests logged, %d replies; VmRSS %ld -> %ld kB, VmHWM %ld -> %ld kB; "
      "%zu -> %zu descriptors, %zu -> %zu UDP sockets in the namespace\n",
      datagrams.size(), static_cast<unsigned long long>(sent), senders.size(),
      std::chrono::duration<double>(flooded - start).count(),
      static_cast<unsigned long long>(delivered), static_cast<long long>(drops), requestsLogged,
      repliesReceived, memoryBefore.rss, memoryAfter.rss, memoryBefore.hwm, memoryAfter.hwm,
      descriptorsBefore.size(), descriptorsAfter.size(), socketsBefore, socketsAfter);

  EXPECT_EQ(parseFailure, "");
  EXPECT_EQ(static_cast<std::int64_t>(sent - delivered), drops)
      << "every datagram sent is either logged or counted as dropped by the kernel";
  EXPECT_EQ(requestsLogged, repliesReceived) << "one reply per request logged";
  EXPECT_GE(repliesReceived, kSegments);
  EXPECT_EQ(wrongReplies, 0);
  EXPECT_EQ(descriptorsAfter, descriptorsBefore);
  EXPECT_EQ(socketsAfter, socketsBefore);
  // The emulator's translation cache grows, and so do AddressSanitizer's
  // allocator regions (until they level off after some thousand replies);
  // only a plain native service must end with the memory it started with.
  if (!emulated && !sanitized(pid)) {
    EXPECT_LE(memoryAfter.rss, memoryBefore.rss + 64) << "kB";
  }
}

}  // namespace
}  // namespace e2e
