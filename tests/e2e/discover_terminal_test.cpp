// The discovery client writing to a pseudo-terminal: the list and the watch
// lines fit the terminal's width, notes and events come in colour unless
// NO_COLOR says otherwise, and a pipe still gets the plain table. A client
// host and two responders on one bridge, each a network namespace; one
// responder has many IPv4 addresses, the other none (so it gets a note).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "discover/views/columns.h"
#include "discover/views/fit.h"
#include "e2e/discover_client.h"
#include "e2e/harness.h"
#include "platform/file_descriptor.h"
#include "support/lines.h"

namespace e2e {
namespace {

constexpr int kExtraAddresses = 20;

// A pseudo-terminal of `columns` columns, raw (no line feed turned into
// carriage return and line feed), whose screen side the client writes to.
class PseudoTerminal {
 public:
  explicit PseudoTerminal(unsigned short columns) {
    screen_ = platform::FileDescriptor(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!screen_.valid() || ::grantpt(screen_.get()) != 0 || ::unlockpt(screen_.get()) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    path_ = ::ptsname(screen_.get());
    // Held open, so that the terminal stays whole after the client ends.
    side_ = platform::FileDescriptor(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios mode{};
    ::tcgetattr(side_.get(), &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(side_.get(), TCSANOW, &mode);
    const winsize size{40, columns, 0, 0};
    ::ioctl(screen_.get(), TIOCSWINSZ, &size);
    ::fcntl(screen_.get(), F_SETFL, O_NONBLOCK);
  }

  const std::string& path() const { return path_; }

  // Reads what has been written so far, waiting up to `wait` for more.
  const std::string& read(std::chrono::milliseconds wait) {
    pollfd ready{screen_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) > 0) {
      char buffer[4096];
      for (ssize_t got; (got = ::read(screen_.get(), buffer, sizeof buffer)) > 0;) {
        text_.append(buffer, static_cast<std::size_t>(got));
      }
    }
    return text_;
  }

 private:
  platform::FileDescriptor screen_;
  platform::FileDescriptor side_;
  std::string path_;
  std::string text_;
};

using support::linesOf;

std::string withoutColour(const std::string& text) {
  static const std::regex kSgr("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, kSgr, "");
}

// The client at the terminal, run to its end (or stopped by SIGINT once
// standard output holds `until`), and what the terminal showed.
struct TerminalRun {
  std::optional<int> status;
  std::string shown;
  std::string err;
};

TerminalRun runOnTerminal(const Netns& ns, unsigned short columns,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          std::string_view until = {}) {
  PseudoTerminal terminal(columns);
  DiscoverClient client(ns, args, {.stdoutPath = terminal.path(), .environment = environment});
  TerminalRun run;
  const auto deadline = Clock::now() + 30s;
  bool stopped = false;
  while (Clock::now() < deadline) {
    terminal.read(50ms);
    if (!until.empty() && !stopped && terminal.read(0ms).find(until) != std::string::npos) {
      // A round more, so that a header repeated by it would show.
      std::this_thread::sleep_for(2500ms);
      ::kill(client.pid(), SIGINT);
      stopped = true;
    }
    run.status = client.waitForExit(10ms);
    if (run.status) {
      break;
    }
  }
  run.shown = terminal.read(100ms);
  run.err = client.err();
  return run;
}

class DiscoverTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!runningAsRoot()) {
      GTEST_SKIP() << "network namespaces need root";
    }
    lan.emplace();
    lan->ip({"link", "add", "br0", "type", "bridge"});
    lan->ip({"link", "set", "br0", "up"});
    cli.emplace();
    attach(*cli, "cli0", "02:00:00:00:00:01", "fe80::1/64");
    cli->ip({"addr", "add", "192.0.2.1/24", "dev", "cli0"});
    // A box with many addresses, and one without any IPv4 address.
    many = std::make_unique<Netns>();
    attach(*many, "eth0", "02:00:00:00:00:09", "fe80::9/64");
    many->ip({"addr", "add", "192.0.2.9/24", "dev", "eth0"});
    for (int i = 1; i <= kExtraAddresses; ++i) {
      many->ip({"addr", "add", "198.51.100." + std::to_string(i) + "/24", "dev", "eth0"});
    }
    bare = std::make_unique<Netns>();
    attach(*bare, "eth0", "02:00:00:00:00:0b", "fe80::b/64");
    for (Netns* host : {many.get(), bare.get()}) {
      services.push_back(std::make_unique<Service>(*host, std::vector<std::string>{}));
      ASSERT_TRUE(services.back()->waitForStdout(banner(9981), 20s)) << services.back()->err();
    }
  }

  void attach(const Netns& host, const std::string& device, const std::string& mac,
              const std::string& v6) {
    const std::string port = "port" + std::to_string(ports);
    connect(host, device, mac, *lan, port, "02:00:00:00:ff:" + std::to_string(10 + ports));
    ++ports;
    lan->ip({"link", "set", port, "master", "br0"});
    host.ip({"addr", "add", v6, "dev", device, "nodad"});
  }

  int ports = 0;
  std::optional<Netns> lan;
  std::optional<Netns> cli;
  std::unique_ptr<Netns> many;
  std::unique_ptr<Netns> bare;
  std::vector<std::unique_ptr<Service>> services;  // destroyed before the namespaces
};

// The IPv4 cell of the box with many addresses: the addresses shown and the
// count of the rest add up to all of them.
void expectCutCountsEveryAddress(const std::string& line) {
  static const std::regex kCut("(192\\.0\\.2\\.9[0-9.,]*) \u2026 \\+([0-9]+)");
  std::smatch cut;
  ASSERT_TRUE(std::regex_search(line, cut, kCut)) << line;
  const std::string shown = cut[1];
  const auto items = static_cast<int>(std::count(shown.begin(), shown.end(), ',')) + 1;
  EXPECT_EQ(items + std::stoi(cut[2]), kExtraAddresses + 1) << line;
}

TEST_F(DiscoverTerminalTest, TheListFitsTheTerminalWithNotesInColour) {
  constexpr unsigned short kColumns = 72;
  const TerminalRun run =
      runOnTerminal(*cli, kColumns, {"-timeout", "2s"}, {"TERM=xterm", "NO_COLOR="});
  ASSERT_EQ(run.status, 0) << run.err << run.shown;
  const std::string plain = withoutColour(run.shown);
  std::printf("on %u columns:\n%s", kColumns, plain.c_str());
  const std::vector<std::string> lines = linesOf(plain);
  ASSERT_EQ(lines.size(), 4u) << plain;
  EXPECT_TRUE(lines[0].starts_with("ADDRESS")) << plain;
  for (const std::string& line : lines) {
    EXPECT_LE(discover::textWidth(line), kColumns) << line;
  }
  EXPECT_TRUE(lines[1].starts_with("192.0.2.9 ")) << plain;
  expectCutCountsEveryAddress(lines[1]);
  // The box without IPv4 has its note on a line of its own, whole, yellow.
  EXPECT_TRUE(lines[2].starts_with("fe80::b%cli0 ")) << plain;
  EXPECT_EQ(lines[3], "    no IPv4 address") << plain;
  EXPECT_NE(run.shown.find("\n    \x1b[33mno IPv4 address\x1b[0m\n"), std::string::npos)
      << run.shown;
  EXPECT_EQ(run.shown.find('\r'), std::string::npos);

  // NO_COLOR with any value: the same lines, no escape sequence.
  const TerminalRun plainRun =
      runOnTerminal(*cli, kColumns, {"-timeout", "2s"}, {"TERM=xterm", "NO_COLOR=0"});
  ASSERT_EQ(plainRun.status, 0) << plainRun.err;
  EXPECT_EQ(plainRun.shown.find('\x1b'), std::string::npos) << plainRun.shown;
  EXPECT_EQ(linesOf(plainRun.shown).size(), 4u) << plainRun.shown;
}

TEST_F(DiscoverTerminalTest, APipeGetsThePlainTable) {
  // The same run into a pipe, with every terminal setting that could count.
  DiscoverClient client(*cli, {"-timeout", "2s"},
                        {.environment = {"TERM=xterm", "NO_COLOR=", "COLUMNS=40"}});
  ASSERT_EQ(client.waitForExit(), 0) << client.err();
  const std::vector<std::string> lines = linesOf(client.out());
  ASSERT_EQ(lines.size(), 3u) << client.out();
  std::printf("into a pipe:\n%s", client.out().c_str());
  EXPECT_EQ(client.out().find('\x1b'), std::string::npos);
  // The list cut at 64 characters, the note at the end of its row, as ever.
  std::string ips = "192.0.2.9";
  for (int i = 1; i <= kExtraAddresses; ++i) {
    ips += ",198.51.100." + std::to_string(i);
  }
  const std::regex kRow("192\\.0\\.2\\.9     02:00:00:00:00:09  [0-9]+ +(.*)  cli0");
  std::smatch row;
  ASSERT_TRUE(std::regex_match(lines[1], row, kRow)) << lines[1];
  EXPECT_EQ(std::string(row[1]).substr(0, std::string(row[1]).find_last_not_of(' ') + 1),
            discover::cutList(ips, discover::kMaxCellWidth));
  EXPECT_TRUE(lines[0].starts_with("ADDRESS       MAC                MS "));
  EXPECT_TRUE(lines[0].ends_with("  VIA   NOTE")) << lines[0];
  EXPECT_TRUE(lines[2].starts_with("fe80::b%cli0  02:00:00:00:00:0b  ")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with("  cli0  no IPv4 address")) << lines[2];
}

TEST_F(DiscoverTerminalTest, WatchLinesHaveAHeaderAndFitTheTerminal) {
  constexpr unsigned short kColumns = 90;
  const TerminalRun run =
      runOnTerminal(*cli, kColumns, {"-watch", "-interval", "2s", "-timeout", "1.5s"},
                    {"TERM=xterm", "NO_COLOR="}, "02:00:00:00:00:0b");
  ASSERT_EQ(run.status, 0) << run.err << run.shown;
  const std::vector<std::string> lines = linesOf(withoutColour(run.shown));
  std::printf("on %u columns:\n%s", kColumns, withoutColour(run.shown).c_str());
  // One header (the rounds after the first change nothing), two devices,
  // the note of the one without IPv4 under it.
  ASSERT_EQ(lines.size(), 4u) << run.shown;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("  TIME +ADDRESS +MAC +MS +IPV4 +VIA")))
      << lines[0];
  for (const std::string& line : lines) {
    EXPECT_LE(discover::textWidth(line), kColumns) << line;
  }
  // Aligned: every column starts where its header does.
  const std::size_t mac = lines[0].find("MAC");
  EXPECT_EQ(lines[1].find("02:00:00:00:00:09"), mac) << lines[1];
  EXPECT_EQ(lines[2].find("02:00:00:00:00:0b"), mac) << lines[2];
  expectCutCountsEveryAddress(lines[1]);
  EXPECT_EQ(lines[3], "    no IPv4 address");
  // Each event's mark and time in its colour.
  EXPECT_EQ(run.shown.find("\n\x1b[32m+ "), run.shown.find('\n')) << run.shown;
}

}  // namespace
}  // namespace e2e
