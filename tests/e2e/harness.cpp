/*
 * Builds the end-to-end test setting: it joins network namespaces with veth pairs by running ip
 * commands through Netns, starts the executable under test inside one namespace as a child
 * process, and opens UDP sockets inside another. A Socket's descriptor is created while the thread
 * is inside the namespace, so it keeps using that namespace's network stack afterwards. A Service
 * runs a ChildProcess whose argv is the wrapper, then the launcher words, then the executable and
 * its arguments. Its destructor kills the process group and then scans standard error for
 * sanitizer reports. The fixtures skip the test when not running as root, and otherwise create
 * their namespaces in SetUp.
 */
#include "e2e/harness.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

sockaddr_storage rawAddress(int family, const std::string& address, std::uint16_t port,
                            std::uint32_t scope, socklen_t& length) {
  sockaddr_storage storage{};
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) != 1) {
      throw std::runtime_error("bad IPv4 address " + address);
    }
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_scope_id = scope;
    if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) != 1) {
      throw std::runtime_error("bad IPv6 address " + address);
    }
    length = sizeof(sockaddr_in6);
  }
  return storage;
}

support::ChildOptions serviceStart(const Netns& ns, const std::vector<std::string>& args,
                                   const ServiceOptions& options) {
  // ownProcessGroup puts the wrapper, the launcher and the executable in one group, so that
  // killing the group in ~Service reaches all of them.
  return {.argv = commandLine(options.wrapper, executableUnderTest(), args),
          .netns = &ns,
          .stdoutPath = options.stdoutPath,
          .nonBlockingStdout = options.nonBlockingStdout,
          .ownProcessGroup = true,
          .environment = options.environment,
          .closedDescriptors = options.closed};
}

}  // namespace

bool runningAsRoot() {
  return ::geteuid() == 0;
}

std::vector<std::string> launcher() {
  std::vector<std::string> words;
  // Words are split on whitespace. When the variable is unset or blank, the result is empty and
  // commandLine adds nothing.
  if (const char* value = std::getenv("DISCOVERYD_LAUNCHER")) {
    std::istringstream stream(value);
    for (std::string word; stream >> word;) {
      words.push_back(word);
    }
  }
  return words;
}

std::string executableUnderTest() {
  const char* value = std::getenv("DISCOVERYD_BIN");
  // An empty DISCOVERYD_BIN counts as unset and falls back to the build-time default.
  return value && *value ? value : DISCOVERYD_DEFAULT_BIN;
}

std::vector<std::string> commandLine(const std::vector<std::string>& wrapper,
                                     const std::string& executable,
                                     const std::vector<std::string>& args) {
  // Example: wrapper {"strace","-f"}, launcher "qemu-aarch64" and args {"-port","9990"} give
  // strace -f qemu-aarch64 <executable> -port 9990.
  std::vector<std::string> argv = wrapper;
  const std::vector<std::string> emulator = launcher();
  argv.insert(argv.end(), emulator.begin(), emulator.end());
  argv.push_back(executable);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void connect(const Netns& a, const std::string& aName, const std::string& aMac, const Netns& b,
             const std::string& bName, const std::string& bMac) {
  // One command creates the pair and moves the peer into b. The reply tests compare replies
  // against these hardware addresses.
  a.ip({"link", "add", aName, "address", aMac, "type", "veth", "peer", "name", bName, "address",
        bMac, "netns", b.name()});
  a.ip({"link", "set", aName, "up"});
  b.ip({"link", "set", bName, "up"});
}

void joinServerAndClient(const Netns& server, const Netns& client) {
  connect(server, "srv0", "02:00:00:00:00:01", client, "cli0", "02:00:00:00:00:02");
  server.ip({"addr", "add", "192.0.2.1/24", "dev", "srv0"});
  client.ip({"addr", "add", "192.0.2.2/24", "dev", "cli0"});
  client.ip({"route", "add", "default", "dev", "cli0"});
  for (const char* address : {"2001:db8::1/64", "fe80::1/64"}) {
    server.ip({"addr", "add", address, "dev", "srv0", "nodad"});
  }
  for (const char* address : {"2001:db8::2/64", "fe80::2/64"}) {
    client.ip({"addr", "add", address, "dev", "cli0", "nodad"});
  }
}

Socket::Socket(const Netns& ns, int family) : family_(family) {
  int error = 0;
  // errno is copied inside the lambda, before switching back out of the namespace can overwrite
  // it.
  const bool entered = support::inNamespace(ns, [&] {
    fd_ = platform::FileDescriptor(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    error = errno;
  });
  // Entry failure is checked first, because in that case fd_ was never assigned.
  if (!entered) {
    throw std::runtime_error("cannot enter network namespace " + ns.name());
  }
  if (!fd_.valid()) {
    throw std::runtime_error(std::string("cannot create socket in namespace: ") +
                             std::strerror(error));
  }
}

void Socket::bindTo(const std::string& address, std::uint16_t port, std::uint32_t scope) {
  // SO_REUSEADDR lets several sockets bind the same port, and IPV6_V6ONLY keeps a "::" listener
  // from also taking IPv4 datagrams.
  int on = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family_ == AF_INET6) {
    ::setsockopt(fd_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  socklen_t length = 0;
  sockaddr_storage raw = rawAddress(family_, address, port, scope, length);
  // Port 0 lets the kernel choose a port, which localPort then reads back.
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&raw), length) != 0) {
    throw std::runtime_error("bind " + address + ": " + std::strerror(errno));
  }
}

void Socket::enableBroadcast() {
  int on = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

void Socket::sendTo(const std::string& address, std::uint16_t port, std::string_view bytes,
                    std::uint32_t scope) {
  socklen_t length = 0;
  sockaddr_storage raw = rawAddress(family_, address, port, scope, length);
  // A short send counts as a failure as well.
  if (::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&raw),
               length) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("sendto " + address + ": " + std::strerror(errno));
  }
}

std::uint16_t Socket::localPort() const {
  sockaddr_storage raw{};
  socklen_t length = sizeof raw;
  ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&raw), &length);
  // Before bind or sendto, the kernel reports port 0 here.
  return raw.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&raw)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&raw)->sin6_port);
}

std::optional<Socket::Datagram> Socket::receive(std::chrono::milliseconds timeout) {
  pollfd waiting{fd_.get(), POLLIN, 0};
  // A timeout (0) and a poll error (-1) both give nullopt, as does a failing recvfrom below.
  if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) {
    return std::nullopt;
  }
  // Room for the largest UDP datagram: a reply listing hundreds of addresses
  // is several KiB long.
  std::vector<char> buffer(65536);
  sockaddr_storage raw{};
  socklen_t length = sizeof raw;
  ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0,
                         reinterpret_cast<sockaddr*>(&raw), &length);
  if (n < 0) {
    return std::nullopt;
  }
  Datagram datagram;
  datagram.arrived = Clock::now();
  datagram.bytes.assign(buffer.data(), static_cast<std::size_t>(n));
  // INET6_ADDRSTRLEN fits both families. The scope id is not formatted, so a link-local sender
  // appears as fe80::2 without a zone.
  char text[INET6_ADDRSTRLEN] = {};
  if (raw.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&raw);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    datagram.fromPort = ntohs(in->sin_port);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&raw);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    datagram.fromPort = ntohs(in6->sin6_port);
  }
  datagram.fromAddress = text;
  return datagram;
}

ServiceOptions stdoutTo(const std::string& path) {
  ServiceOptions options;
  options.stdoutPath = path;
  return options;
}

Service::Service(const Netns& ns, const std::vector<std::string>& args,
                 const std::vector<std::string>& wrapper)
    : Service(ns, args, ServiceOptions{.wrapper = wrapper}) {}

Service::Service(const Netns& ns, const std::vector<std::string>& args,
                 const ServiceOptions& options)
    : process_(serviceStart(ns, args, options)) {}

Service::~Service() {
  // Whatever is still in the pipes; they close once the group is gone.
  process_.kill(2s);
  // err() is read only after the kill, once the pipes are closed. ADD_FAILURE is non-fatal, which
  // is what a destructor can use.
  const std::string& err = process_.err();
  if (err.find("Sanitizer") != std::string::npos ||
      err.find("runtime error:") != std::string::npos) {
    ADD_FAILURE() << "sanitizer report from the service:\n" << err;
  }
}

void OneHostTest::SetUp() {
  if (!runningAsRoot()) {
    // Skipping in SetUp leaves ns empty and keeps the test body from running.
    GTEST_SKIP() << "network namespaces need root";
  }
  ns.emplace();
}

void TwoHostTest::SetUp() {
  if (!runningAsRoot()) {
    GTEST_SKIP() << "network namespaces need root";
  }
  srv.emplace();
  cli.emplace();
  // This must come after both emplace calls, since it dereferences both namespaces.
  joinServerAndClient(*srv, *cli);
}

std::string banner(std::uint16_t port) {
  // Port 9981 gives "Broadcast listen port : <[::]:9981> \n", including the space before the
  // newline, and it is matched verbatim against standard output.
  return "Broadcast listen port : <[::]:" + std::to_string(port) + "> \n";
}

std::uint32_t interfaceIndex(const Netns& ns, const std::string& device) {
  std::uint32_t index = 0;
  // The result stays 0 when the namespace cannot be entered, and if_nametoindex also returns 0 for
  // an unknown device.
  support::inNamespace(ns, [&] { index = ::if_nametoindex(device.c_str()); });
  return index;
}

}  // namespace e2e
