#pragma once

// discover's options, one row each: its name, its help line, its default,
// how its text goes into the run's options and what is said when it cannot.
// A new option is a row here and its entry in discover(1).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "discover/client.h"

namespace discover {

// What the command line asks for: a run, or the help or the version.
struct CommandLine {
  Options options;
  std::vector<std::string> hosts;  // the arguments that are no option, in their order
  bool help = false;               // -h or -help: print the options and stop
  bool version = false;            // -version: print the version and stop
  // -4 and -6 as given; Options::families is made of both once all are read.
  bool ipv4Only = false;
  bool ipv6Only = false;
  bool json = false;             // -json: the same as -format json
  bool targetPortGiven = false;  // -target-port was given
};

// What reading an option's text gave: taken, or refused, with the row's
// refusal or with a reason of its own for this text.
struct Reading {
  bool taken = true;
  std::string_view reason = {};  // empty: the row's refusal
};
inline constexpr Reading kTaken{};
inline constexpr Reading kRefused{false};

struct OptionRow {
  std::string_view name;      // as written after the dash
  std::string_view argument;  // what its value is, for the help ("DURATION"); empty: a switch
  std::string_view help;
  // The text read when the option is not given; the help shows it, but for
  // a switch.
  std::string_view defaultText;
  // Reads the text given (or the default) into the command line.
  Reading (*read)(std::string_view text, CommandLine& line);
  // Why a text is refused: what is wanted instead, after
  // `invalid -NAME value "TEXT": `.
  std::string_view refusal;
  bool repeatable = false;  // every value given counts, not only the last
};

// Every option, in the order the help lists them.
std::span<const OptionRow> optionRows();

// Reads the arguments after the program path. The failure is the reason
// for a usage error, without "discover: " (see usageErrorText), e.g.
// "unknown option -jsno (did you mean -json?)".
base::Result<CommandLine, std::string> readCommandLine(
    std::span<const std::string_view> argsAfterProgram);

// The option nearest to `name`, a name that is no option's, when it is near
// enough to have been meant: a typing slip (one letter missing, added,
// changed or two swapped), or a prefix of one option alone. Empty otherwise.
std::string_view nearestOption(std::string_view name);

// The help that -h prints on standard output.
std::string helpText();

// "discover VERSION".
std::string versionText();

// What a usage error writes on standard error: the reason as one line after
// "discover: ", and where to find the options.
std::string usageErrorText(std::string_view reason);

}  // namespace discover
