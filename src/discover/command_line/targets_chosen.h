#pragma once

// The hosts, networks and interfaces of a command line made into the
// options of a run.

#include <string>

#include "base/result.h"
#include "discover/client.h"
#include "discover/command_line/options.h"

namespace discover {

// The options of `line` with its hosts and networks parsed (see
// parseTarget) and each -interface value turned into the name of the
// interface it names (see chooseInterface). The failure is the line to show
// after "discover: " for the first that cannot be used; a host that is an
// interface's name says to write -interface. When the interfaces cannot be
// read, the values are left for the run to check.
base::Result<Options, std::string> settleTargets(const CommandLine& line);

}  // namespace discover
