// discover: finds the devices that answer the discovery request on the local
// networks, or on the hosts and networks named, and lists them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discover/asking/targets.h"
#include "discover/client.h"
#include "discover/command_line/command_line.h"
#include "discover/command_line/duration.h"
#include "discover/devices/watch.h"
#include "platform/console.h"
#include "platform/flags.h"
#include "platform/standard_descriptors.h"
#include "protocol/discovery.h"

namespace {

constexpr int kUsageError = 2;
constexpr std::uint32_t kMaxRounds = 100;
constexpr std::uint32_t kMaxRate = 1'000'000;
constexpr std::uint32_t kMaxGoneAfter = 1000;

}  // namespace

int main(int argc, char** argv) {
  // Before any descriptor is opened: a closed standard stream must not be
  // taken over by a socket (the list would go into it).
  platform::ensureStandardDescriptors();
  // A reader of the list or the events that goes away ends the run, even
  // when the parent left SIGPIPE ignored.
  platform::endOnBrokenPipe();

  std::array<platform::StringFlag, 15> flags = {
      platform::StringFlag{"json", "print one JSON array instead of a table (-format json)",
                           "false", true},
      platform::StringFlag{"port", "UDP port the devices listen on",
                           std::to_string(protocol::kServicePort)},
      platform::StringFlag{"timeout", "how long to collect answers, e.g. 1.5s, 2 or 1m", "1.5s"},
      platform::StringFlag{"rounds", "how many times to ask, each followed by the timeout", "1"},
      platform::StringFlag{"rate", "requests per second to hosts and networks", "2000"},
      platform::StringFlag{"buffer", "receive buffer to ask for, e.g. 8MiB or 512KiB", "8MiB"},
      platform::StringFlag{"4", "ask the links over IPv4 only", "false", true},
      platform::StringFlag{"6", "ask the links over IPv6 only", "false", true},
      platform::StringFlag{"interface", "ask only this link (may be repeated), e.g. eth0", ""},
      platform::StringFlag{"watch", "keep asking and print devices as they appear, change and go",
                           "false", true},
      platform::StringFlag{"interval", "with -watch: how often to ask (at least the timeout)",
                           "10s"},
      platform::StringFlag{"gone-after",
                           "with -watch: rounds without an answer after which a device is gone",
                           std::to_string(discover::kDefaultGoneAfter)},
      platform::StringFlag{"format",
                           "how to print the list: table, json, ndjson, csv, prometheus (file "
                           "service discovery) or ansible (an inventory)",
                           "table"},
      platform::StringFlag{"output",
                           "write the list to this file, replaced whole; with -watch after every "
                           "round that changed something",
                           ""},
      platform::StringFlag{"target-port",
                           "with -format prometheus: the port of the exporter on the devices",
                           std::to_string(discover::kDefaultTargetPort)}};
  constexpr std::string_view kHostsUsage =
      "  host ...\n    \tsend the request only to these hosts and networks (address/prefix, "
      "at most /16 or /112) instead of asking every link\n";
  const std::string usage =
      platform::usageText(argc > 0 ? argv[0] : "discover", flags) + std::string(kHostsUsage);
  const std::vector<std::string_view> hosts = platform::parseCommandLine(
      argc, argv, flags, kHostsUsage, platform::OptionPlacement::kAnywhere);

  auto usageError = [&](const std::string& message) {
    platform::writeStderr("discover: " + message + "\n" + usage);
    return kUsageError;
  };
  discover::Options options;
  const std::optional<bool> json = discover::parseSwitch(flags[0].value);
  if (!json) {
    return usageError("invalid -json value \"" + flags[0].value + "\": want true or false");
  }
  const std::optional<discover::Format> format = discover::parseFormat(flags[12].value);
  if (!format) {
    return usageError("invalid -format value \"" + flags[12].value + "\": want " +
                      std::string(discover::formatNames()));
  }
  options.format = *format;
  if (*json) {
    if (!flags[12].given.empty() && *format != discover::Format::json) {
      return usageError("-json asks for -format json, not -format " + flags[12].value);
    }
    options.format = discover::Format::json;
  }
  const std::optional<std::uint16_t> port = discover::parsePort(flags[1].value);
  if (!port) {
    return usageError("invalid -port value \"" + flags[1].value + "\": want 1 to 65535");
  }
  options.port = *port;
  const auto timeout = discover::parseDuration(flags[2].value);
  if (!timeout) {
    return usageError("invalid -timeout value \"" + flags[2].value +
                      "\": want 600ms to 1h, e.g. 1.5s, 2 or 1m");
  }
  if (*timeout < discover::kShortestTimeout) {
    return usageError("invalid -timeout value \"" + flags[2].value +
                      "\": too short to hear an answer (devices answer 500 ms after a request "
                      "reaches them); want 600ms to 1h");
  }
  options.timeout = *timeout;
  const std::optional<std::uint32_t> rounds = discover::parseCount(flags[3].value, kMaxRounds);
  if (!rounds) {
    return usageError("invalid -rounds value \"" + flags[3].value + "\": want 1 to " +
                      std::to_string(kMaxRounds));
  }
  options.rounds = *rounds;
  const std::optional<std::uint32_t> rate = discover::parseCount(flags[4].value, kMaxRate);
  if (!rate) {
    return usageError("invalid -rate value \"" + flags[4].value + "\": want 1 to " +
                      std::to_string(kMaxRate) + " requests per second");
  }
  options.rate = *rate;
  const std::optional<std::int64_t> buffer = discover::parseBufferSize(flags[5].value);
  if (!buffer) {
    return usageError("invalid -buffer value \"" + flags[5].value +
                      "\": want 4KiB to 1024MiB, e.g. 8MiB, 512KiB or 65536");
  }
  options.bufferBytes = *buffer;
  const std::optional<bool> ipv4Only = discover::parseSwitch(flags[6].value);
  const std::optional<bool> ipv6Only = discover::parseSwitch(flags[7].value);
  if (!ipv4Only || !ipv6Only) {
    const platform::StringFlag& bad = ipv4Only ? flags[7] : flags[6];
    return usageError("invalid -" + std::string(bad.name) + " value \"" + bad.value +
                      "\": want true or false");
  }
  // Both or neither: both families.
  options.families = {.ipv4 = *ipv4Only || !*ipv6Only, .ipv6 = *ipv6Only || !*ipv4Only};
  options.interfaces = flags[8].given;
  const std::optional<bool> watch = discover::parseSwitch(flags[9].value);
  if (!watch) {
    return usageError("invalid -watch value \"" + flags[9].value + "\": want true or false");
  }
  options.watch = *watch;
  const auto interval = discover::parseDuration(flags[10].value);
  if (!interval) {
    return usageError("invalid -interval value \"" + flags[10].value +
                      "\": want 1ms to 1h, e.g. 10s, 30s or 60");
  }
  options.interval = *interval;
  const std::optional<std::uint32_t> goneAfter =
      discover::parseCount(flags[11].value, kMaxGoneAfter);
  if (!goneAfter) {
    return usageError("invalid -gone-after value \"" + flags[11].value + "\": want 1 to " +
                      std::to_string(kMaxGoneAfter) + " rounds");
  }
  options.goneAfter = *goneAfter;
  options.output = flags[13].value;
  if (!flags[13].given.empty() && options.output.empty()) {
    return usageError("invalid -output value \"\": want a file name");
  }
  const std::optional<std::uint16_t> targetPort = discover::parsePort(flags[14].value);
  if (!targetPort) {
    return usageError("invalid -target-port value \"" + flags[14].value + "\": want 1 to 65535");
  }
  if (!flags[14].given.empty() && options.format != discover::Format::prometheus) {
    return usageError("-target-port is for -format prometheus");
  }
  options.targetPort = *targetPort;
  if (options.watch) {
    // A watch prints events as they come; the forms that are one document
    // go to a file that is written whole again after each change.
    const bool document = options.format == discover::Format::csv ||
                          options.format == discover::Format::prometheus ||
                          options.format == discover::Format::ansible;
    if (document && options.output.empty()) {
      return usageError("-watch with -format " + flags[12].value +
                        " needs -output FILE, which is written whole after every change");
    }
    if (!options.output.empty() && options.format == discover::Format::table) {
      return usageError("-watch -output needs -format json, ndjson, csv, prometheus or ansible");
    }
  }
  for (const std::string_view host : hosts) {
    // A host that cannot be used stops the run before anything is sent; the
    // line names it, and the usage listing would only bury that line.
    const auto target = discover::parseTarget(host);
    if (!target) {
      platform::writeStderr("discover: " + target.error() + "\n");
      return kUsageError;
    }
    options.networks.push_back(*target);
  }
  return options.watch ? discover::runWatch(options) : discover::runDiscovery(options);
}
