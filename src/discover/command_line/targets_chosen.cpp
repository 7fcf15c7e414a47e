/*
 * Turns the hosts and -interface names of a CommandLine into the Options of a run. Each host goes
 * through parseTarget, and the first that fails ends the call. When the interfaces can be read and
 * interfaceAsHost gives a message for that host, it replaces parseTarget's. Each -interface value
 * is then resolved through chooseInterface. The interface list is read at most once, by readOnce,
 * and only when one of these steps needs it.
 */
#include "discover/command_line/targets_chosen.h"

#include <optional>
#include <vector>

#include "discover/asking/targets.h"
#include "platform/interface_index.h"

namespace discover {

base::Result<Options, std::string> settleTargets(const CommandLine& line) {
  Options options = line.options;
  // Read once, and only when a name has to be looked up.
  std::optional<std::vector<Interface>> interfaces;
  // An empty list and an unreadable one both give nullptr, and the callers treat either as nothing
  // to check against.
  const auto readOnce = [&interfaces]() -> const std::vector<Interface>* {
    if (!interfaces) {
      auto read = readInterfaces();
      interfaces = read ? std::move(*read) : std::vector<Interface>{};
    }
    return interfaces->empty() ? nullptr : &*interfaces;
  };

  for (const std::string& host : line.hosts) {
    auto target = parseTarget(host);
    if (!target) {
      const std::vector<Interface>* known = readOnce();
      const auto asInterface = known != nullptr ? interfaceAsHost(*known, host) : std::nullopt;
      return base::Failed{asInterface ? *asInterface : target.error()};
    }
    options.networks.push_back(*target);
  }
  for (std::string& name : options.interfaces) {
    const std::vector<Interface>* known = readOnce();
    if (known == nullptr) {
      // Stopping here rather than continuing is enough, because readOnce would give nullptr for
      // every later name too.
      break;
    }
    auto chosen = chooseInterface(*known, name, platform::interfaceIndexNamed(name));
    if (!chosen) {
      return base::Failed{chosen.error()};
    }
    // name refers into the copied options, so the chosen name replaces the one given, in place.
    name = std::move(*chosen);
  }
  return options;
}

}  // namespace discover
