// discover: finds the devices that answer the discovery request on the local
// networks, or on the hosts and networks named, and lists them.

#include <string>
#include <string_view>
#include <vector>

#include "discover/client.h"
#include "discover/command_line/options.h"
#include "discover/command_line/targets_chosen.h"
#include "discover/views/summary.h"
#include "platform/console.h"
#include "platform/errno_text.h"
#include "platform/standard_descriptors.h"

int main(int argc, char** argv) {
  // Before any descriptor is opened: a closed standard stream must not be
  // taken over by a socket (the list would go into it).
  platform::ensureStandardDescriptors();
  // A reader of the list or the events that goes away ends the run, even
  // when the parent left SIGPIPE ignored.
  platform::endOnBrokenPipe();

  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto line = discover::readCommandLine(arguments);
  if (!line) {
    platform::writeStderr(discover::usageErrorText(line.error()));
    return discover::kCommandLineError;
  }
  if (line->help || line->version) {
    const std::string text = line->help ? discover::helpText() : discover::versionText();
    const auto written = platform::writeStdoutUnlessStopped(text);
    if (!written) {
      platform::writeStderr("discover: cannot write to standard output: " +
                            platform::errnoText(written.error()) + "\n");
      return discover::kOutputFailed;
    }
    return 0;
  }
  // Hosts and interfaces that cannot be used stop the run before anything is
  // sent; the line names them.
  const auto settled = discover::settleTargets(*line);
  if (!settled) {
    platform::writeStderr("discover: " + settled.error() + "\n");
    return discover::kCommandLineError;
  }
  const discover::Options& options = *settled;
  return options.watch ? discover::runWatch(options) : discover::runDiscovery(options);
}
