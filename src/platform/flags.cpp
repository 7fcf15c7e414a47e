/*
 * Parses command-line options into caller-owned StringFlag records, writing each record's value
 * and given list in place. parseFlags consumes options from the front and reports how many
 * arguments it took. parseFlagsAnywhere calls it repeatedly, setting aside each non-option
 * argument between runs. parseCommandLine builds the usage listing first, then runs one of the
 * two, and on failure writes to standard error and ends the process. Returned argument views point
 * into argv's strings, which must outlive them.
 */
#include "platform/flags.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace platform {
namespace {

// Exact-name linear search; if two records share a name, the first one declared is the one set.
StringFlag* findFlag(std::span<StringFlag> flags, std::string_view name) {
  const auto found =
      std::find_if(flags.begin(), flags.end(), [&](const StringFlag& f) { return f.name == name; });
  return found == flags.end() ? nullptr : &*found;
}

bool isHelpName(std::string_view name) {
  return name == "h" || name == "help";
}

// E.g. prefix "flag needs an argument: -" and detail "port" give the message "flag needs an
// argument: -port" and the subject "port".
base::Failed<FlagFailure> failure(FlagFailure::Kind kind, std::string_view prefix,
                                  std::string_view detail) {
  std::string message{prefix};
  message.append(detail);
  return base::Failed{FlagFailure{false, std::move(message), kind, std::string(detail)}};
}

// An option argument split into its name and, after the first '=', its value.
struct OptionArgument {
  std::string_view name;
  std::string_view value;
  bool hasValue = false;
};

// Splits at the first '=' only: "a=b=c" gives name "a" and value "b=c", and "a=" gives an empty
// value that still counts as given.
OptionArgument splitAtEquals(std::string_view nameAndValue) {
  const std::size_t equals = nameAndValue.find('=');
  if (equals == std::string_view::npos) {
    return {nameAndValue, {}, false};
  }
  return {nameAndValue.substr(0, equals), nameAndValue.substr(equals + 1), true};
}

// The help text with every continuation line indented like the first.
std::string indentedHelp(std::string_view help) {
  std::string out;
  for (const char c : help) {
    out.push_back(c);
    // "a\nb" becomes "a\n    \tb", matching the indent usageText puts before the first line.
    if (c == '\n') {
      out.append("    \t");
    }
  }
  return out;
}

// A help request writes the usage and exits with 0, any other failure its
// message and the usage, and exits with 2.
[[noreturn]] void exitAfter(const FlagFailure& failure, const std::string& usage) {
  // _exit skips stdio flushing and atexit handlers; the text still arrives because writeStderr
  // writes straight to the descriptor.
  if (failure.helpRequested) {
    writeStderr(usage);
    ::_exit(0);
  }
  writeStderr(failure.message + "\n" + usage);
  ::_exit(2);
}

}  // namespace

base::Result<std::size_t, FlagFailure> parseFlags(
    std::span<const std::string_view> argsAfterProgram, std::span<StringFlag> flags) {
  std::span<const std::string_view> rest = argsAfterProgram;
  while (!rest.empty()) {
    const std::string_view argument = rest.front();
    // The stopping argument is not consumed, so it heads the remaining arguments.
    if (argument.size() < 2 || argument.front() != '-') {
      break;
    }
    // Consumed before the "--" test, so the returned count includes it.
    rest = rest.subspan(1);
    if (argument == "--") {
      break;
    }
    // "---x" strips to "-x" and "--=v" to "=v"; both are rejected next as bad syntax.
    const std::string_view withoutDashes = argument.substr(argument[1] == '-' ? 2 : 1);
    if (withoutDashes.empty() || withoutDashes.front() == '-' || withoutDashes.front() == '=') {
      return failure(FlagFailure::Kind::kBadSyntax, "bad flag syntax: ", argument);
    }

    OptionArgument option = splitAtEquals(withoutDashes);
    // Looked up before the help test, so a declared "h" or "help" is an ordinary option.
    StringFlag* const flag = findFlag(flags, option.name);
    if (flag == nullptr) {
      if (isHelpName(option.name)) {
        return base::Failed{FlagFailure{true, {}, FlagFailure::Kind::kHelp}};
      }
      return failure(FlagFailure::Kind::kUndefined, "flag provided but not defined: -",
                     option.name);
    }
    if (!option.hasValue && flag->isSwitch) {
      option.value = "true";
    } else if (!option.hasValue) {
      if (rest.empty()) {
        return failure(FlagFailure::Kind::kNeedsArgument, "flag needs an argument: -", option.name);
      }
      // The next argument is the value whatever it looks like, dashes included.
      option.value = rest.front();
      // E.g. "-port 80 rest" sets port to "80" and returns 2.
      rest = rest.subspan(1);
    }
    flag->value = option.value;
    flag->given.emplace_back(option.value);
  }
  return argsAfterProgram.size() - rest.size();
}

base::Result<std::vector<std::string_view>, FlagFailure> parseFlagsAnywhere(
    std::span<const std::string_view> argsAfterProgram, std::span<StringFlag> flags) {
  std::vector<std::string_view> others;
  std::span<const std::string_view> rest = argsAfterProgram;
  while (!rest.empty()) {
    const auto used = parseFlags(rest, flags);
    if (!used) {
      return base::Failed{used.error()};
    }
    // Whether the run just parsed ended on "--" is read from the last argument it consumed; the
    // used > 0 test covers a run that stopped at once on a non-option.
    const bool endedByDashes = *used > 0 && rest[*used - 1] == "--";
    rest = rest.subspan(*used);
    if (endedByDashes) {
      others.insert(others.end(), rest.begin(), rest.end());
      break;
    }
    // E.g. "host -json x", with json a switch, gives others "host" and "x".
    if (!rest.empty()) {
      others.push_back(rest.front());
      rest = rest.subspan(1);
    }
  }
  return others;
}

std::string usageText(std::string_view programPath, std::span<const StringFlag> flags) {
  std::vector<const StringFlag*> sorted;
  for (const StringFlag& flag : flags) {
    sorted.push_back(&flag);
  }
  // stable_sort keeps declaration order among equal names.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const StringFlag* a, const StringFlag* b) { return a->name < b->name; });

  std::string text = "Usage of ";
  text.append(programPath);
  text.append(":\n");
  for (const StringFlag* flag : sorted) {
    text.append("  -");
    text.append(flag->name);
    text.append(flag->isSwitch ? "\n    \t" : " string\n    \t");
    text.append(indentedHelp(flag->help));
    if (!flag->isSwitch && !flag->value.empty()) {
      text.append(" (default \"");
      text.append(flag->value);
      text.append("\")");
    }
    text.push_back('\n');
  }
  return text;
}

std::vector<std::string_view> parseCommandLine(int argc, char** argv, std::span<StringFlag> flags,
                                               std::string_view usageTail,
                                               OptionPlacement placement) {
  // An argc of 0 gives an empty program path in the listing.
  const std::string_view programPath = argc > 0 ? argv[0] : "";
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
  }
  // The listing shows the defaults, so it is built before parsing replaces them.
  const std::string usage = usageText(programPath, flags) + std::string(usageTail);

  if (placement == OptionPlacement::kAnywhere) {
    auto others = parseFlagsAnywhere(arguments, flags);
    if (!others) {
      exitAfter(others.error(), usage);
    }
    return std::move(*others);
  }
  const auto used = parseFlags(arguments, flags);
  if (!used) {
    exitAfter(used.error(), usage);
  }
  arguments.erase(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(*used));
  return arguments;
}

}  // namespace platform
