// Fuzz target: the command-line option parser and the usage listing, with the
// declaration of the real program (one text option, "port"). The input is the
// argument list after the program path, arguments separated by zero bytes as
// they are in memory.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/flags.h"

namespace {

using fuzz::require;
using fuzz::startsWith;

// More arguments add nothing but time.
constexpr std::size_t kMaxArguments = 64;
constexpr std::string_view kUnset = "\x01unset";

std::vector<std::string_view> splitArguments(std::string_view input) {
  std::vector<std::string_view> arguments;
  while (!input.empty() && arguments.size() < kMaxArguments) {
    const std::size_t end = std::min(input.find('\0'), input.size());
    arguments.push_back(input.substr(0, end));
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  return arguments;
}

// The option name as written: without one or two leading dashes and without
// anything from the first '=' on.
std::string_view writtenName(std::string_view argument) {
  std::string_view name = argument.substr(startsWith(argument, "--") ? 2 : 1);
  return name.substr(0, name.find('='));
}

bool isOption(std::string_view argument) {
  return argument.size() >= 2 && argument[0] == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> args = splitArguments(input);
  auto anyArgument = [&](auto predicate) {
    return std::any_of(args.begin(), args.end(), predicate);
  };

  std::array<platform::StringFlag, 1> flags = {
      platform::StringFlag{"port", "udp listen port, eg: -port 9981", std::string(kUnset)}};
  const auto result = platform::parseFlags(args, flags);
  const std::string_view value = flags[0].value;

  if (result) {
    require(*result <= args.size(), "the options take at most every argument");
    // The value is the default, a whole argument (-port value) or what
    // follows the first '=' of an option (-port=value).
    require(value == kUnset || anyArgument([&](std::string_view a) {
              const std::size_t equals = a.find('=');
              return a == value || (equals != std::string_view::npos && isOption(a) &&
                                    a.substr(equals + 1) == value);
            }),
            "the value comes from an argument");
  } else if (result.error().helpRequested) {
    require(result.error().message.empty(), "a help request carries no message");
    require(anyArgument([](std::string_view a) {
              return isOption(a) && (writtenName(a) == "h" || writtenName(a) == "help");
            }),
            "help is requested only by -h or -help");
  } else {
    const std::string_view message = result.error().message;
    constexpr std::string_view kSyntax = "bad flag syntax: ";
    constexpr std::string_view kNeeds = "flag needs an argument: -";
    constexpr std::string_view kUndeclared = "flag provided but not defined: -";
    if (startsWith(message, kSyntax)) {
      const std::string_view argument = message.substr(kSyntax.size());
      require(anyArgument([&](std::string_view a) { return a == argument; }),
              "bad syntax names a whole argument");
      require(
          startsWith(argument, "---") || startsWith(argument, "-=") || startsWith(argument, "--="),
          "bad syntax is three dashes or a dash and '='");
    } else if (startsWith(message, kNeeds)) {
      require(message.substr(kNeeds.size()) == "port", "only port takes an argument");
      require(args.back() == "-port" || args.back() == "--port",
              "a missing argument follows the last argument");
    } else if (startsWith(message, kUndeclared)) {
      const std::string_view name = message.substr(kUndeclared.size());
      require(name != "port" && name != "h" && name != "help", "a known name is not undeclared");
      require(
          anyArgument([&](std::string_view a) { return isOption(a) && writtenName(a) == name; }),
          "an undeclared name is written in an argument");
    } else {
      require(false, "a failure message of a known kind");
    }
  }

  // The listing indents every line of a help text that the input chose. (The
  // default is empty, as in the program, so no default is shown.)
  flags[0].help = args.empty() ? std::string_view{} : args.back();
  flags[0].value.clear();
  const std::string usage = platform::usageText("prog", flags);
  require(startsWith(usage, "Usage of prog:\n  -port string\n    \t"), "usage header");
  require(fuzz::endsWith(usage, "\n"), "usage ends with a line feed");
  const std::string_view listing = usage;
  for (std::size_t at = listing.find('\n'); at + 1 < listing.size();
       at = listing.find('\n', at + 1)) {
    const std::string_view next = listing.substr(at + 1);
    require(startsWith(next, "  -port") || startsWith(next, "    \t"), "every line is indented");
  }
  return 0;
}
