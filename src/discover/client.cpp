#include "discover/client.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "discover/report.h"
#include "discover/targets.h"
#include "platform/console.h"
#include "platform/errno_text.h"
#include "platform/udp.h"
#include "platform/wait.h"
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
  const auto interfaces = readInterfaceAddresses();
  if (!interfaces) {
    complain("cannot list the network interfaces: " +
             platform::errnoText(interfaces.error().error));
    return std::nullopt;
  }
  for (const platform::IpAddress& broadcast : broadcastAddresses(*interfaces)) {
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

// Sends the request to one target through a socket of its own.
platform::Result<void, platform::SocketFailure> sendRequest(const platform::SocketAddress& to) {
  const auto dialed = platform::dialUdp(to);
  if (!dialed) {
    return platform::Failed{dialed.error()};
  }
  return platform::writeDatagram(*dialed, protocol::kRequest);
}

// Sends one request to each target and returns how many went out.
std::size_t sendRequests(const std::vector<Target>& targets) {
  std::size_t sent = 0;
  for (const Target& target : targets) {
    const auto request = sendRequest(target.address);
    if (request) {
      ++sent;
    } else if (target.reportFailure) {
      complain(platform::failureText(request.error()));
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
    const auto ready = platform::waitForDatagram(listener, left);
    if (!ready) {
      complain("poll: " + platform::errnoText(ready.error().error));
      break;
    }
    if (*ready == platform::Readiness::kTimedOut) {
      continue;
    }
    const auto received = platform::receiveDatagram(listener, buffer);
    if (!received) {
      complain(platform::failureText(received.error()));
      break;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), received->length);
    recordAnswer(answers, makeAnswer(received->from.ip, elapsed.count(), bytes));
  }
  return answers;
}

}  // namespace

int runDiscovery(const Options& options) {
  const auto listening = platform::listenUdp(protocol::kReplyPort);
  if (!listening) {
    complain("cannot listen on UDP port " + std::to_string(protocol::kReplyPort) + ": " +
             platform::errnoText(listening.error().error));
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
  std::vector<Answer> answers = collectAnswers(*listening, start, start + options.timeout);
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
