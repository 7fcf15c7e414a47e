#pragma once

// The parts of the command line that the option parser does not cover: where
// the options end and the host arguments begin, options without a value, and
// the checks of the option values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace discover {

struct SplitArguments {
  std::vector<std::string> options;  // for the option parser
  std::vector<std::string> hosts;    // everything after the options
};

// Splits the arguments after the program name the way the option parser reads
// them: options end before the first argument that does not begin with '-'
// or is a lone "-", and after "--" (which is dropped). An option written
// without '=' takes the next argument as its value, except the named
// switches: "-name" or "--name" of a switch becomes "-name=true". A switch
// given with a value keeps it.
SplitArguments splitArguments(std::span<const std::string_view> args,
                              std::span<const std::string_view> switches);

// "true" or "false".
std::optional<bool> parseSwitch(std::string_view text);

// A UDP port 1..65535 in plain decimal.
std::optional<std::uint16_t> parsePort(std::string_view text);

}  // namespace discover
