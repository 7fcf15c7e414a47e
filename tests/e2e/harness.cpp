#include "e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

std::vector<char*> cArgs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  return args;
}

std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv) {
    text += (text.empty() ? "" : " ") + arg;
  }
  return text;
}

// This process's environment with `entries` (NAME=value) added, each
// replacing a variable of the same name.
std::vector<std::string> withEntries(const std::vector<std::string>& entries) {
  std::vector<std::string> environment;
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string_view existing = *variable;
    bool replaced = std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
      return nameOf(entry) == nameOf(existing);
    });
    if (!replaced) {
      environment.emplace_back(existing);
    }
  }
  environment.insert(environment.end(), entries.begin(), entries.end());
  return environment;
}

int openNetnsFd(const std::string& name) {
  return ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
}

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

}  // namespace

int run(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    ::execvp(argv[0].c_str(), cArgs(argv).data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

void mustRun(const std::vector<std::string>& argv) {
  int status = run(argv);
  ASSERT_EQ(status, 0) << "command failed: " << joined(argv);
}

bool runningAsRoot() {
  return ::geteuid() == 0;
}

std::vector<std::string> launcher() {
  std::vector<std::string> words;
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
  return value && *value ? value : DISCOVERYD_DEFAULT_BIN;
}

Netns::Netns(Loopback loopback) {
  static std::atomic<int> counter{0};
  name_ = "ddtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  if (run({"ip", "netns", "add", name_}) != 0) {
    throw std::runtime_error("cannot create network namespace " + name_);
  }
  if (loopback == Loopback::up) {
    ip({"link", "set", "lo", "up"});
  }
}

Netns::~Netns() {
  run({"ip", "netns", "del", name_});
}

void Netns::ip(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"ip", "-n", name_};
  argv.insert(argv.end(), args.begin(), args.end());
  if (run(argv) != 0) {
    throw std::runtime_error("command failed: " + joined(argv));
  }
}

void connect(const Netns& a, const std::string& aName, const std::string& aMac, const Netns& b,
             const std::string& bName, const std::string& bMac) {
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
  // setns() changes only the calling thread, and a socket stays in the
  // namespace it was created in.
  std::thread creator([&] {
    int nsFd = openNetnsFd(ns.name());
    if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) {
      error = errno;
    } else {
      fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      error = errno;
    }
    if (nsFd >= 0) {
      ::close(nsFd);
    }
  });
  creator.join();
  if (fd_ < 0) {
    throw std::runtime_error(std::string("cannot create socket in namespace: ") +
                             std::strerror(error));
  }
}

Socket::~Socket() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void Socket::bindTo(const std::string& address, std::uint16_t port, std::uint32_t scope) {
  int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family_ == AF_INET6) {
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  socklen_t length = 0;
  sockaddr_storage raw = rawAddress(family_, address, port, scope, length);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&raw), length) != 0) {
    throw std::runtime_error("bind " + address + ": " + std::strerror(errno));
  }
}

void Socket::enableBroadcast() {
  int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

void Socket::sendTo(const std::string& address, std::uint16_t port, std::string_view bytes,
                    std::uint32_t scope) {
  socklen_t length = 0;
  sockaddr_storage raw = rawAddress(family_, address, port, scope, length);
  if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&raw), length) !=
      static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("sendto " + address + ": " + std::strerror(errno));
  }
}

std::uint16_t Socket::localPort() const {
  sockaddr_storage raw{};
  socklen_t length = sizeof raw;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&raw), &length);
  return raw.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&raw)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&raw)->sin6_port);
}

std::optional<Socket::Datagram> Socket::receive(std::chrono::milliseconds timeout) {
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) {
    return std::nullopt;
  }
  char buffer[4096];
  sockaddr_storage raw{};
  socklen_t length = sizeof raw;
  ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&raw), &length);
  if (n < 0) {
    return std::nullopt;
  }
  Datagram datagram;
  datagram.arrived = Clock::now();
  datagram.bytes.assign(buffer, static_cast<std::size_t>(n));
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
    : Service(ns, args, ServiceOptions{wrapper, {}, {}, {}}) {}

Service::Service(const Netns& ns, const std::vector<std::string>& args,
                 const ServiceOptions& options) {
  std::vector<std::string> argv = options.wrapper;
  std::vector<std::string> emulator = launcher();
  argv.insert(argv.end(), emulator.begin(), emulator.end());
  argv.push_back(executableUnderTest());
  argv.insert(argv.end(), args.begin(), args.end());

  int outFile = -1;
  if (!options.stdoutPath.empty()) {
    outFile = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (outFile < 0) {
      throw std::runtime_error("cannot open " + options.stdoutPath + ": " + std::strerror(errno));
    }
  }
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  // Built before fork: the child of a threaded process must not allocate.
  std::vector<std::string> environment = withEntries(options.environment);
  std::vector<char*> childArgs = cArgs(argv);
  std::vector<char*> childEnvironment = cArgs(environment);
  int nsFd = openNetnsFd(ns.name());
  pid_ = ::fork();
  if (pid_ == 0) {
    // A group of its own, so that a wrapper and what it started die together,
    // and killed with the test process should that die before its destructor.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::setns(nsFd, CLONE_NEWNET) != 0) {
      ::_exit(126);
    }
    // What the test runner ignores is not the service's starting state.
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(outFile >= 0 ? outFile : outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    for (int fd : options.closed) {
      ::close(fd);
    }
    ::execvpe(childArgs[0], childArgs.data(), childEnvironment.data());
    ::_exit(127);
  }
  if (pid_ > 0) {
    // Also here, so that the group exists before the constructor returns.
    ::setpgid(pid_, pid_);
  }
  ::close(nsFd);
  if (outFile >= 0) {
    ::close(outFile);
    ::close(outPipe[0]);
    outOpen_ = false;
  } else {
    outFd_ = outPipe[0];
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  errFd_ = errPipe[0];
  if (pid_ < 0) {
    throw std::runtime_error("fork");
  }
}

Service::~Service() {
  // The whole group: a wrapper such as strace leaves its tracee running when
  // only the wrapper is killed.
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
  }
  if (!status_) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Whatever is still in the pipes; they close once the group is gone.
  drain(2s);
  if (err_.find("Sanitizer") != std::string::npos ||
      err_.find("runtime error:") != std::string::npos) {
    ADD_FAILURE() << "sanitizer report from the service:\n" << err_;
  }
  if (outFd_ >= 0) {
    ::close(outFd_);
  }
  ::close(errFd_);
}

void Service::closeStdoutReader() {
  if (outFd_ >= 0) {
    ::close(outFd_);
    outFd_ = -1;
  }
  outOpen_ = false;
}

// Reads what the process wrote until the deadline or until both pipes close.
// Returns false when nothing more can arrive before the deadline.
bool Service::pump(Clock::time_point deadline) {
  pollfd fds[2] = {{outOpen_ ? outFd_ : -1, POLLIN, 0}, {errOpen_ ? errFd_ : -1, POLLIN, 0}};
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if ((!outOpen_ && !errOpen_) || left.count() <= 0 ||
      ::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
    return false;
  }
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) {
      continue;
    }
    ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    } else {
      (i == 0 ? outOpen_ : errOpen_) = false;
    }
  }
  return true;
}

bool Service::waitForStdout(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (out_.find(text) == std::string::npos) {
    if (!pump(deadline)) {
      return out_.find(text) != std::string::npos;
    }
  }
  return true;
}

bool Service::waitForStdoutLength(std::size_t length, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (out_.size() < length) {
    if (!pump(deadline)) {
      return out_.size() >= length;
    }
  }
  return true;
}

void Service::drain(std::chrono::milliseconds settle) {
  auto deadline = Clock::now() + settle;
  while (pump(deadline)) {
  }
}

std::optional<int> Service::waitForExit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!status_ && Clock::now() < deadline) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    pump(std::min(deadline, Clock::now() + 20ms));
  }
  if (status_) {
    drain(100ms);
  }
  return status_;
}

void OneHostTest::SetUp() {
  if (!runningAsRoot()) {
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
  joinServerAndClient(*srv, *cli);
}

std::string banner(std::uint16_t port) {
  return "Broadcast listen port : <[::]:" + std::to_string(port) + "> \n";
}

std::uint32_t interfaceIndex(const Netns& ns, const std::string& device) {
  std::uint32_t index = 0;
  std::thread lookup([&] {
    int nsFd = openNetnsFd(ns.name());
    if (nsFd >= 0 && ::setns(nsFd, CLONE_NEWNET) == 0) {
      index = ::if_nametoindex(device.c_str());
    }
    if (nsFd >= 0) {
      ::close(nsFd);
    }
  });
  lookup.join();
  return index;
}

}  // namespace e2e
