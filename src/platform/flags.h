#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

// A command-line option that carries text. `value` holds the default before
// parsing and the value given last on the command line afterwards; `given`
// every value given, in order, for an option that may be repeated. A switch
// never takes the next argument as its value: "-name" alone sets it to
// "true", "-name=text" to the text.
struct StringFlag {
  std::string_view name;
  std::string_view help;
  std::string value;
  bool isSwitch = false;
  std::vector<std::string> given = {};
};

// Why the options could not be parsed.
struct FlagFailure {
  // What went wrong: an option that is not declared, one without its value
  // at the end of the arguments, or an argument that is no option's form.
  enum class Kind { kHelp, kUndefined, kNeedsArgument, kBadSyntax };

  bool helpRequested = false;  // -h or -help, when no option has that name
  std::string message;         // otherwise the one-line reason, without a line feed
  Kind kind = Kind::kHelp;
  // The option's name as written, without dashes and value (kUndefined,
  // kNeedsArgument), or the whole argument (kBadSyntax).
  std::string subject = {};
};

// Parses options written as -name=value, -name value, --name=value or
// --name value, and gives how many arguments the options took, "--"
// included; the rest follow. Parsing stops before the first argument that is
// a lone dash or does not begin with a dash, and after an argument that is
// exactly "--"; what follows is left alone. The names "h" and "help", unless
// declared, request help. Nothing is printed and the process is never ended
// here.
base::Result<std::size_t, FlagFailure> parseFlags(
    std::span<const std::string_view> argsAfterProgram, std::span<StringFlag> flags);

// The same for a program whose options may also follow its other arguments
// ("host -json"): parsing goes on after each argument that is no option, and
// only "--" ends the options. Gives the other arguments in their order.
base::Result<std::vector<std::string_view>, FlagFailure> parseFlagsAnywhere(
    std::span<const std::string_view> argsAfterProgram, std::span<StringFlag> flags);

// The usage listing: "Usage of <programPath>:" and then, sorted by name, each
// option as "  -<name> string" ("  -<name>" for a switch) with its help text
// on the next line after four spaces and a tab. A non-empty default of an
// option that is not a switch is shown after the help text.
std::string usageText(std::string_view programPath, std::span<const StringFlag> flags);

// Parses argv into `flags` and returns the arguments that follow the options.
// A help request writes the usage listing, followed by `usageTail`, to
// standard error and exits with status 0; any other error writes its message,
// a line feed and the same listing to standard error and exits with status 2.
// With OptionPlacement::kAnywhere the options are parsed by
// parseFlagsAnywhere instead of parseFlags.
enum class OptionPlacement { kFirst, kAnywhere };
std::vector<std::string_view> parseCommandLine(int argc, char** argv, std::span<StringFlag> flags,
                                               std::string_view usageTail = {},
                                               OptionPlacement placement = OptionPlacement::kFirst);

}  // namespace platform
