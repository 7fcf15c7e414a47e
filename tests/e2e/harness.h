#pragma once

// Test hosts for end-to-end tests: network namespaces joined by veth pairs,
// the real executable started inside one of them, and client sockets created
// inside another. Everything created here is removed again by destructors,
// also when a test fails.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_descriptor.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/netns.h"

namespace e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using support::Loopback;
using support::Netns;
using support::readFile;
using support::run;
using support::TempPath;

bool runningAsRoot();
// Set by DISCOVERYD_LAUNCHER, e.g. "qemu-aarch64"; empty for a native run.
std::vector<std::string> launcher();
std::string executableUnderTest();
// The words that start `executable` with `args`: `wrapper` (e.g. strace and
// its options), then the launcher, then the executable and its arguments.
std::vector<std::string> commandLine(const std::vector<std::string>& wrapper,
                                     const std::string& executable,
                                     const std::vector<std::string>& args);

// Joins two namespaces with a veth pair named `aName` in a and `bName` in b,
// with fixed hardware addresses, both ends up.
void connect(const Netns& a, const std::string& aName, const std::string& aMac, const Netns& b,
             const std::string& bName, const std::string& bMac);

// The usual pair of test hosts joined by a veth pair: `server` with srv0
// (02:00:00:00:00:01, 192.0.2.1/24, 2001:db8::1/64, fe80::1/64) and `client`
// with cli0 (02:00:00:00:00:02, 192.0.2.2/24, 2001:db8::2/64, fe80::2/64 and a
// default route, so that broadcasts to 255.255.255.255 leave through cli0).
// The IPv6 addresses skip duplicate detection, so they work at once.
void joinServerAndClient(const Netns& server, const Netns& client);

// A socket created inside a namespace; it stays there whatever thread uses it.
class Socket {
 public:
  Socket(const Netns& ns, int family);
  ~Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_.get(); }
  void bindTo(const std::string& address, std::uint16_t port, std::uint32_t scope = 0);
  void enableBroadcast();
  void sendTo(const std::string& address, std::uint16_t port, std::string_view bytes,
              std::uint32_t scope = 0);
  std::uint16_t localPort() const;

  struct Datagram {
    std::string bytes;
    std::string fromAddress;  // numeric, without zone
    std::uint16_t fromPort = 0;
    Clock::time_point arrived;
  };
  // Waits at most `timeout` for one datagram.
  std::optional<Datagram> receive(std::chrono::milliseconds timeout);

 private:
  platform::FileDescriptor fd_;
  int family_;
};

// How to start the executable under test, beyond its arguments.
struct ServiceOptions {
  // Commands put in front of the executable, e.g. strace and its options.
  std::vector<std::string> wrapper = {};
  // When set, standard output goes to this file (created, or truncated when it
  // is a regular file) instead of the pipe that out() reads.
  std::string stdoutPath = {};
  // Standard output is a pipe that is non-blocking on the service's side.
  bool nonBlockingStdout = false;
  // NAME=value entries added to the service's environment.
  std::vector<std::string> environment = {};
  // Descriptors the service starts without (e.g. 0 and 1 for a start with
  // standard input and output closed).
  std::vector<int> closed = {};
};

// Options that send standard output to `path`.
ServiceOptions stdoutTo(const std::string& path);

// The executable under test running inside a namespace, with its standard
// output and standard error captured. It runs in a process group of its own
// (with any wrapper) and the whole group is killed when it goes out of scope.
// A sanitizer report on its standard error fails the current test.
class Service {
 public:
  Service(const Netns& ns, const std::vector<std::string>& args,
          const std::vector<std::string>& wrapper = {});
  Service(const Netns& ns, const std::vector<std::string>& args, const ServiceOptions& options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Waits until standard output contains `text` (or the process ends, or the
  // time runs out); returns whether it does.
  bool waitForStdout(std::string_view text, std::chrono::milliseconds timeout = 10s) {
    return process_.waitForStdout(text, timeout);
  }
  // Waits until standard output holds at least `length` bytes.
  bool waitForStdoutLength(std::size_t length, std::chrono::milliseconds timeout = 10s) {
    return process_.waitForStdoutLength(length, timeout);
  }
  // Waits for the process to end and returns its exit status, or nullopt
  // when it is still running after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = 10s) {
    return process_.waitForExit(timeout);
  }
  // Reads whatever output is available for up to `settle`.
  void drain(std::chrono::milliseconds settle) { process_.drain(settle); }
  // Closes the reading end of the standard output pipe, so that the service's
  // next write to standard output meets a pipe without a reader.
  void closeStdoutReader() { process_.closeStdoutReader(); }

  const std::string& out() const { return process_.out(); }
  const std::string& err() const { return process_.err(); }
  pid_t pid() const { return process_.pid(); }

 private:
  support::ChildProcess process_;
};

// A test on one fresh host `ns`; skipped unless running as root.
class OneHostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::optional<Netns> ns;
};

// A test on the hosts `srv` and `cli` of joinServerAndClient; skipped unless
// running as root.
class TwoHostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::optional<Netns> srv;
  std::optional<Netns> cli;
};

// The banner line for a listener on `port`.
std::string banner(std::uint16_t port);

// The interface index of `device` in the namespace.
std::uint32_t interfaceIndex(const Netns& ns, const std::string& device);

}  // namespace e2e
