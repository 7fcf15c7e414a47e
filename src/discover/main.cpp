// discover: finds the devices that answer the discovery request on the local
// networks and lists them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discover/client.h"
#include "discover/command_line.h"
#include "discover/duration.h"
#include "platform/console.h"
#include "platform/flags.h"
#include "platform/resolve.h"
#include "protocol/discovery.h"

namespace {

constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
  std::array<platform::StringFlag, 3> flags = {
      platform::StringFlag{"json", "print one JSON array instead of a table", "false", true},
      platform::StringFlag{"port", "UDP port the devices listen on",
                           std::to_string(protocol::kServicePort)},
      platform::StringFlag{"timeout", "how long to collect answers, e.g. 1.5s, 500ms or 2",
                           "1.5s"}};
  constexpr std::string_view kHostsUsage =
      "  host ...\n    \tsend the request only to these hosts instead of broadcasting\n";
  const std::string usage =
      platform::usageText(argc > 0 ? argv[0] : "discover", flags) + std::string(kHostsUsage);
  const std::vector<std::string_view> hosts =
      platform::parseCommandLine(argc, argv, flags, kHostsUsage);

  auto usageError = [&](const std::string& message) {
    platform::writeStderr("discover: " + message + "\n" + usage);
    return kUsageError;
  };
  discover::Options options;
  const std::optional<bool> json = discover::parseSwitch(flags[0].value);
  if (!json) {
    return usageError("invalid -json value \"" + flags[0].value + "\": want true or false");
  }
  options.json = *json;
  const std::optional<std::uint16_t> port = discover::parsePort(flags[1].value);
  if (!port) {
    return usageError("invalid -port value \"" + flags[1].value + "\": want 1 to 65535");
  }
  options.port = *port;
  const auto timeout = discover::parseDuration(flags[2].value);
  if (!timeout) {
    return usageError("invalid -timeout value \"" + flags[2].value +
                      "\": want 1ms to 1h, e.g. 1.5s, 500ms or 2");
  }
  options.timeout = *timeout;
  for (const std::string_view host : hosts) {
    const auto resolved = platform::resolveHost(std::string(host));
    if (!resolved) {
      return usageError("cannot use host \"" + std::string(host) + "\": " + resolved.error());
    }
    options.hosts.push_back(*resolved);
  }
  return discover::runDiscovery(options);
}
