/*
 * Turns the arguments after the program path into a CommandLine, driven by the kRows table.
 * readCommandLine builds one platform flag per row and lets platform::parseFlagsAnywhere separate
 * options from hosts. It then runs each row's read function on the text read for that option, in
 * row order. The first refusal becomes the failure unless -h or -version was read. After that, -4
 * and -6 are folded into the address families, and formatConflict checks and settles the format
 * options. The remaining functions turn parser failures into one-line reasons and build the help,
 * version and usage-error texts.
 */
#include "discover/command_line/options.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "discover/command_line/command_line.h"
#include "discover/command_line/duration.h"
#include "platform/flags.h"
#include "text/escape.h"

#ifndef DISCOVER_VERSION
// versionText uses this when the build defines no DISCOVER_VERSION.
#define DISCOVER_VERSION "unknown"
#endif

namespace discover {
namespace {

// Upper limits passed to parseCount for -rounds, -rate and -gone-after; the lower limit there is
// always 1.
constexpr std::uint32_t kMaxRounds = 100;
constexpr std::uint32_t kMaxRate = 1'000'000;
constexpr std::uint32_t kMaxGoneAfter = 1000;

// Writes into `into` only on success, so a refused text leaves the field as it was. kRefused
// carries no reason, so readCommandLine falls back on the row's refusal.
Reading readSwitch(std::string_view text, bool& into) {
  const std::optional<bool> value = parseSwitch(text);
  if (!value) {
    return kRefused;
  }
  into = *value;
  return kTaken;
}

// With max 100, "0" and "101" are both refused and `into` keeps its value.
Reading readCount(std::string_view text, std::uint32_t max, std::uint32_t& into) {
  const std::optional<std::uint32_t> value = parseCount(text, max);
  if (!value) {
    return kRefused;
  }
  into = *value;
  return kTaken;
}

// Only records the switch; formatConflict later turns it into a format or refuses it.
Reading readJson(std::string_view text, CommandLine& line) {
  return readSwitch(text, line.json);
}

// A name parseFormat does not return a format for is refused with the row's list of forms.
Reading readFormat(std::string_view text, CommandLine& line) {
  const std::optional<Format> format = parseFormat(text);
  if (!format) {
    return kRefused;
  }
  line.options.format = *format;
  return kTaken;
}

// Empty when not given: the list goes to standard output.
Reading readOutput(std::string_view text, CommandLine& line) {
  // Every text is taken, the empty one included. Whether an output file is needed is checked later
  // by formatConflict.
  line.options.output = std::string(text);
  return kTaken;
}

// Empty when not given: kDefaultTargetPort.
Reading readTargetPort(std::string_view text, CommandLine& line) {
  // The empty default leaves targetPort and targetPortGiven untouched, so an explicit empty value
  // counts as not given either.
  if (text.empty()) {
    return kTaken;
  }
  const std::optional<std::uint16_t> port = parsePort(text);
  if (!port) {
    return kRefused;
  }
  line.options.targetPort = *port;
  // Lets formatConflict refuse an explicit -target-port with any format other than prometheus.
  line.targetPortGiven = true;
  return kTaken;
}

Reading readPort(std::string_view text, CommandLine& line) {
  const std::optional<std::uint16_t> port = parsePort(text);
  if (!port) {
    return kRefused;
  }
  line.options.port = *port;
  return kTaken;
}

Reading readTimeout(std::string_view text, CommandLine& line) {
  const auto timeout = parseDuration(text);
  if (!timeout) {
    return kRefused;
  }
  // The floor is checked here rather than in parseDuration so that -interval still takes values
  // down to 1 ms. For example, "500ms" parses but is refused with this reason instead of the row's
  // refusal.
  if (*timeout < kShortestTimeout) {
    // The reason is a view of a string literal, so it outlives the call.
    return {false,
            "too short to hear an answer (devices answer 500 ms after a request reaches them); "
            "want 600ms to 1h"};
  }
  line.options.timeout = *timeout;
  return kTaken;
}

Reading readRounds(std::string_view text, CommandLine& line) {
  return readCount(text, kMaxRounds, line.options.rounds);
}

Reading readRate(std::string_view text, CommandLine& line) {
  return readCount(text, kMaxRate, line.options.rate);
}

Reading readBuffer(std::string_view text, CommandLine& line) {
  const std::optional<std::int64_t> bytes = parseBufferSize(text);
  if (!bytes) {
    return kRefused;
  }
  line.options.bufferBytes = *bytes;
  return kTaken;
}

// -4 and -6 are kept apart here; readCommandLine combines them into Options::families once every
// row is read.
Reading readIpv4Only(std::string_view text, CommandLine& line) {
  return readSwitch(text, line.ipv4Only);
}

Reading readIpv6Only(std::string_view text, CommandLine& line) {
  return readSwitch(text, line.ipv6Only);
}

Reading readInterface(std::string_view text, CommandLine& line) {
  if (text.empty()) {
    return kRefused;
  }
  // Appends rather than replaces, because readCommandLine calls this once for each value given to
  // this repeatable row.
  line.options.interfaces.emplace_back(text);
  return kTaken;
}

Reading readWatch(std::string_view text, CommandLine& line) {
  return readSwitch(text, line.options.watch);
}

Reading readInterval(std::string_view text, CommandLine& line) {
  // Takes anything parseDuration accepts, 1 ms to kMaxTimeout, which matches this row's refusal
  // text.
  const auto interval = parseDuration(text);
  if (!interval) {
    return kRefused;
  }
  line.options.interval = *interval;
  return kTaken;
}

Reading readGoneAfter(std::string_view text, CommandLine& line) {
  return readCount(text, kMaxGoneAfter, line.options.goneAfter);
}

Reading readVersion(std::string_view text, CommandLine& line) {
  return readSwitch(text, line.version);
}

Reading readHelp(std::string_view text, CommandLine& line) {
  return readSwitch(text, line.help);
}

// The refusal shared by every switch row.
constexpr std::string_view kWantSwitch = "want true or false";

// The refusals name the limits above; the tests read them back.
constexpr OptionRow kRows[] = {
    {"format", "FORM", "how to print the list: table, json, ndjson, csv, prometheus or ansible",
     "table", readFormat, "want table, json, ndjson, csv, prometheus or ansible"},
    {"output", "FILE",
     "write the list to FILE, replaced whole; with -watch after every round that changed "
     "something",
     "", readOutput, "want a file name"},
    {"target-port", "PORT",
     "with -format prometheus: the port of the exporter on the devices (default 9100)", "",
     readTargetPort, "want 1 to 65535"},
    {"json", "", "print one JSON array instead of a table (-format json)", "false", readJson,
     kWantSwitch},
    {"port", "PORT", "UDP port the devices listen on", "9981", readPort, "want 1 to 65535"},
    {"timeout", "DURATION", "how long to collect answers, e.g. 1.5s, 2 or 1m", "1.5s", readTimeout,
     "want 600ms to 1h, e.g. 1.5s, 2 or 1m"},
    {"rounds", "N", "how many times to ask, each followed by the timeout", "1", readRounds,
     "want 1 to 100"},
    {"rate", "N", "requests per second to hosts and networks", "2000", readRate,
     "want 1 to 1000000 requests per second"},
    {"buffer", "SIZE", "receive buffer to ask for, e.g. 8MiB or 512KiB", "8MiB", readBuffer,
     "want 4KiB to 1024MiB, e.g. 8MiB, 512KiB or 65536"},
    {"4", "", "ask the links over IPv4 only", "false", readIpv4Only, kWantSwitch},
    {"6", "", "ask the links over IPv6 only", "false", readIpv6Only, kWantSwitch},
    {"interface", "NAME", "ask only this link (may be repeated), e.g. eth0", "", readInterface,
     "want the name of an interface, e.g. eth0", true},
    {"watch", "", "keep asking and print devices as they appear, change and go", "false", readWatch,
     kWantSwitch},
    {"interval", "DURATION", "with -watch: how often to ask, at least the timeout", "10s",
     readInterval, "want 1ms to 1h, e.g. 10s, 30s or 60"},
    {"gone-after", "N", "with -watch: rounds without an answer after which a device is gone", "3",
     readGoneAfter, "want 1 to 1000 rounds"},
    {"version", "", "print the version and exit", "false", readVersion, kWantSwitch},
    {"h", "", "print these options and exit (also -help)", "false", readHelp, kWantSwitch},
};

// A name as the user wrote it, safe on a terminal: printable ASCII as it
// is, anything else in quotes with its bytes escaped.
std::string shownOption(std::string_view name) {
  // Only the name is tested, the dash being plain ASCII. "jsno" shows as -jsno, while a name with
  // any byte keptByEscapeBytes rejects goes whole, dash included, through quoteText.
  const std::string option = "-" + std::string(name);
  const bool plain = std::all_of(name.begin(), name.end(), text::keptByEscapeBytes);
  return plain ? option : text::quoteText(option);
}

// Adds a suggestion only when nearestOption finds one, e.g. "jsno" gives "unknown option -jsno
// (did you mean -json?)".
std::string unknownOption(std::string_view name) {
  std::string reason = "unknown option " + shownOption(name);
  const std::string_view nearest = nearestOption(name);
  if (!nearest.empty()) {
    reason += " (did you mean -" + std::string(nearest) + "?)";
  }
  return reason;
}

std::string failureReason(const platform::FlagFailure& failure) {
  // kBadSyntax and kHelp fall out of the switch to the general message about how options are
  // written.
  switch (failure.kind) {
    case platform::FlagFailure::Kind::kUndefined:
      return unknownOption(failure.subject);
    case platform::FlagFailure::Kind::kNeedsArgument: {
      // The row is looked up to say what value is wanted, e.g. "option -port needs a value
      // (PORT)". A switch has no argument text, so it gets no parenthesis.
      const auto row = std::find_if(std::begin(kRows), std::end(kRows),
                                    [&](const OptionRow& r) { return r.name == failure.subject; });
      std::string reason = "option " + shownOption(failure.subject) + " needs a value";
      if (row != std::end(kRows) && !row->argument.empty()) {
        reason += " (" + std::string(row->argument) + ")";
      }
      return reason;
    }
    case platform::FlagFailure::Kind::kBadSyntax:
    case platform::FlagFailure::Kind::kHelp:
      break;
  }
  return "cannot read " + text::quoteText(failure.subject) +
         ": write an option as -name, -name=value or -name value";
}

// How many single-letter edits (one letter missing, added, changed, or two
// neighbours swapped) turn `a` into `b`.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] holds the distance between the first i letters of a and the first j of b. Row and
  // column zero count letters added to or dropped from an empty name.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, changed});
      // A swap of two neighbours counts as one edit. For "jsno" and "json", at i = 4, j = 4 this
      // gives d[2][2] + 1 = 1, where a plain change of letters would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// What the format options ask for that cannot be done together; settles
// -json into the format.
std::optional<std::string> formatConflict(CommandLine& line) {
  Options& options = line.options;
  // -json is folded in first, so the target-port and watch checks below see the settled format.
  if (line.json) {
    if (options.format != Format::table && options.format != Format::json) {
      return "-json asks for -format json, not -format " + std::string(formatName(options.format));
    }
    // Table is the default format, so -json without -format becomes json here; -json with -format
    // json is taken too.
    options.format = Format::json;
  }
  // Only an explicit -target-port counts; the default never sets targetPortGiven.
  if (line.targetPortGiven && options.format != Format::prometheus) {
    return std::string("-target-port is for -format prometheus");
  }
  if (!options.watch) {
    return std::nullopt;
  }
  // A watch prints events as they come; the forms that are one document go
  // to a file that is written whole again after each change.
  const bool document = options.format == Format::csv || options.format == Format::prometheus ||
                        options.format == Format::ansible;
  // csv, prometheus and ansible under -watch refuse to print to standard output.
  if (document && options.output.empty()) {
    return "-watch with -format " + std::string(formatName(options.format)) +
           " needs -output FILE, which is written whole after every change";
  }
  // A table under -watch goes only to standard output, so -watch -output FILE with the default
  // format is refused.
  if (!options.output.empty() && options.format == Format::table) {
    return std::string("-watch -output needs -format json, ndjson, csv, prometheus or ansible");
  }
  return std::nullopt;
}

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const OptionRow> optionRows() {
  return kRows;
}

std::string_view nearestOption(std::string_view name) {
  // A slip in a name of one or two letters makes another name altogether.
  constexpr std::size_t kShortestSlip = 3;
  std::string_view nearest;
  // How many option names start with `name`, and the last of them.
  std::size_t prefixOf = 0;
  std::string_view prefixed;
  for (const OptionRow& row : kRows) {
    // Names shorter than three letters are never matched by edit distance, so "-5" suggests
    // neither -4 nor -6. Among one-edit slips, the first row in kRows wins.
    if (name.size() >= kShortestSlip && row.name.size() >= kShortestSlip &&
        editDistance(name, row.name) == 1 && nearest.empty()) {
      nearest = row.name;
    }
    if (!name.empty() && row.name.starts_with(name)) {
      ++prefixOf;
      prefixed = row.name;
    }
  }
  if (!nearest.empty()) {
    return nearest;
  }
  // A slip beats a prefix. A prefix counts only when it starts exactly one name: "inter" starts
  // both interface and interval and gives nothing, while "gone" gives gone-after.
  return prefixOf == 1 ? prefixed : std::string_view{};
}

base::Result<CommandLine, std::string> readCommandLine(
    std::span<const std::string_view> argsAfterProgram) {
  std::vector<platform::StringFlag> flags;
  for (const OptionRow& row : kRows) {
    // Built in kRows order, so flags[i] and kRows[i] describe the same option in the loop below. A
    // row without an argument text becomes a flag that takes no value.
    flags.push_back({row.name, row.help, std::string(row.defaultText), row.argument.empty()});
  }
  auto others = platform::parseFlagsAnywhere(argsAfterProgram, flags);
  CommandLine line;
  if (!others) {
    // A request for help ends the reading at once, with only help set.
    if (others.error().helpRequested) {
      line.help = true;
      return line;
    }
    return base::Failed{failureReason(others.error())};
  }
  std::optional<std::string> refused;
  // Reading goes on past a refusal, so that -h or -version from any row still wins; only the first
  // refusal's message is kept.
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const OptionRow& row = kRows[i];
    std::vector<std::string> texts = {flags[i].value};
    if (row.repeatable) {
      // For a repeatable row the value read for the option is dropped, and only the values in
      // `given` are read.
      texts = std::move(flags[i].given);
    }
    for (const std::string& text : texts) {
      const Reading reading = row.read(text, line);
      if (!reading.taken && !refused) {
        // Gives for example: invalid -port value "0": want 1 to 65535.
        refused = "invalid -" + std::string(row.name) + " value " + text::quoteText(text) + ": " +
                  std::string(reading.reason.empty() ? row.refusal : reading.reason);
      }
    }
  }
  // A request for the help or the version is answered whatever else is wrong.
  if (refused && !line.help && !line.version) {
    return base::Failed{std::move(*refused)};
  }
  // Both or neither: both families.
  line.options.families = {.ipv4 = line.ipv4Only || !line.ipv6Only,
                           .ipv6 = line.ipv6Only || !line.ipv4Only};
  line.hosts.assign(others->begin(), others->end());
  if (const std::optional<std::string> conflict = formatConflict(line)) {
    // As with refusals, a conflict is passed over when help or the version was asked for.
    if (!line.help && !line.version) {
      return base::Failed{*conflict};
    }
  }
  return line;
}

std::string helpText() {
  // The widest "name ARGUMENT" column, dash not counted. The widest is "interval DURATION" at 17,
  // which padded to width + 3 puts every help text at the same column, at least two spaces past
  // the longest entry.
  std::size_t width = 0;
  for (const OptionRow& row : kRows) {
    width = std::max(width, row.name.size() + (row.argument.empty() ? 0 : row.argument.size() + 1));
  }
  std::string text =
      "Usage: discover [OPTION ...] [HOST | NETWORK ...]\n"
      "Lists the devices that answer the discovery request on the local links, or on\n"
      "the hosts and networks named (ADDRESS/PREFIX, at most /16 or /112).\n"
      "\n"
      "Options (also after the hosts; -- ends them):\n";
  for (const OptionRow& row : kRows) {
    std::string left = "-" + std::string(row.name);
    if (!row.argument.empty()) {
      left += " " + std::string(row.argument);
    }
    text += "  " + left + std::string(width + 3 - left.size(), ' ');
    text += row.help;
    // Switches show no default, and neither do rows whose default text is empty (output,
    // target-port, interface).
    if (!row.argument.empty() && !row.defaultText.empty()) {
      text += " (default " + std::string(row.defaultText) + ")";
    }
    text += "\n";
  }
  text += "\nSee discover(1) for more.\n";
  return text;
}

std::string versionText() {
  // The version is joined to the text as adjacent string literals at compile time.
  return "discover " DISCOVER_VERSION "\n";
}

// Two lines, the second pointing at -h, each starting with "discover: ".
std::string usageErrorText(std::string_view reason) {
  return "discover: " + std::string(reason) + "\ndiscover: run discover -h for the options\n";
}

}  // namespace discover
