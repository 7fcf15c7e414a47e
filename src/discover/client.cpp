#include "discover/client.h"

#include <poll.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "discover/report.h"
#include "discover/targets.h"
#include "platform/console.h"
#include "platform/errno_text.h"
#include "platform/udp.h"
#include "protocol/discovery.h"

namespace discover {
namespace {

using Clock = std::chrono::steady_clock;

// Large enough for any UDP datagram, so no answer is cut short.
constexpr std::size_t kReceiveBufferSize = 65536;

struct Target {
  platform::SocketAddress address;
  bool reportFailure = true;
};

void complain(std::string_view message) {
  platform::writeStderr("discover: " + std::string(message) + "\n");
}

// The requests' destinations, or nullopt after complaining.
std::optional<std::vector<Target>> targetsFor(const Options& options) {
  std::vector<Target> targets;
  if (!options.hosts.empty()) {
    for (const platform::IpAddress& host : options.hosts) {
      targets.push_back({{host, options.port}});
    }
    return targets;
  }
  const InterfaceList interfaces = readInterfaceAddresses();
  if (interfaces.error != 0) {
    complain("cannot list the network interfaces: " + platform::errnoText(interfaces.error));
    return std::nullopt;
  }
  for (const platform::IpAddress& broadcast : broadcastAddresses(interfaces.addresses)) {
    targets.push_back({{broadcast, options.port}});
  }
  if (targets.empty()) {
    complain("no network interface can broadcast");
    return std::nullopt;
  }
  // The limited broadcast leaves only by a route (usually the default one);
  // without such a route it fails, which is no news beside the others.
  targets.push_back({{platform::ipv4Address(255, 255, 255, 255), options.port}, false});
  return targets;
}

// Sends one request to each target and returns how many went out.
std::size_t sendRequests(const std::vector<Target>& targets) {
  std::size_t sent = 0;
  for (const Target& target : targets) {
    const platform::DialResult dialed = platform::dialUdp(target.address);
    std::optional<platform::SocketFailure> failure = dialed.failure;
    if (dialed.connection) {
      failure = platform::writeDatagram(*dialed.connection, protocol::kRequest);
    }
    if (!failure) {
      ++sent;
    } else if (target.reportFailure) {
      complain(platform::failureText(*failure));
    }
  }
  return sent;
}

// Reads answers until the deadline.
std::vector<Answer> collectAnswers(const platform::Listener& listener, Clock::time_point start,
                                   Clock::time_point deadline) {
  std::vector<Answer> answers;
  std::vector<std::byte> buffer(kReceiveBufferSize);
  for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd waiting{listener.socket.get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      complain("poll: " + platform::errnoText(errno));
      break;
    }
    if (ready == 0) {
      continue;
    }
    const platform::Received received = platform::receiveDatagram(listener, buffer);
    if (received.failure) {
      complain(platform::failureText(*received.failure));
      break;
    }
    if (!received.from) {
      continue;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), received.length);
    recordAnswer(answers, makeAnswer(received.from->ip, elapsed.count(), bytes));
  }
  return answers;
}

}  // namespace

int runDiscovery(const Options& options) {
  const platform::ListenResult listening = platform::listenUdp(protocol::kReplyPort);
  if (!listening.listener) {
    complain("cannot listen on UDP port " + std::to_string(protocol::kReplyPort) + ": " +
             platform::errnoText(listening.failure->error));
    return 1;
  }
  const std::optional<std::vector<Target>> targets = targetsFor(options);
  if (!targets) {
    return 1;
  }

  const Clock::time_point start = Clock::now();
  if (sendRequests(*targets) == 0) {
    return 1;
  }
  std::vector<Answer> answers = collectAnswers(*listening.listener, start, start + options.timeout);
  sortBySender(answers);

  const std::string output = options.json ? formatJson(answers) : formatTable(answers);
  if (!output.empty()) {
    platform::writeStdout(output);
  }
  if (anyDevice(answers)) {
    return 0;
  }
  const std::string within = " within " + std::to_string(options.timeout.count()) + " ms";
  complain((answers.empty() ? "no answer" : "no well-formed answer") + within);
  return 1;
}

}  // namespace discover
