#include "e2e/discover_client.h"

#include <cstdlib>

namespace e2e {
namespace {

std::string discoverExecutable() {
  const char* value = std::getenv("DISCOVER_BIN");
  return value && *value ? value : DISCOVER_DEFAULT_BIN;
}

}  // namespace

DiscoverClient::DiscoverClient(const Netns& ns, const std::vector<std::string>& args,
                               const DiscoverStart& start)
    : process_({.argv = commandLine(start.wrapper, discoverExecutable(), args),
                .netns = &ns,
                .stdoutPath = start.stdoutPath,
                .environment = start.environment,
                .closedDescriptors = start.closed,
                .brokenPipeIgnored = start.brokenPipeIgnored}) {}

std::string DiscoverClient::err() const {
  std::string text = process_.err();
  // qemu user-mode emulation does not pass SO_RXQ_OVFL on to the kernel, so
  // under a launcher the client says once that it cannot count drops; a real
  // arm64 kernel has the option (the device test runs there).
  static const std::string kEmulatorLine =
      "discover: listen udp [::]:9982: setsockopt: protocol not available\n";
  if (!launcher().empty()) {
    if (const std::size_t at = text.find(kEmulatorLine); at != std::string::npos) {
      text.erase(at, kEmulatorLine.size());
    }
  }
  return text;
}

}  // namespace e2e
