/*
 * Checks readCommandLine, which turns the argument strings into a CommandLine of Options, leftover
 * hosts and help and version flags, or into a one-line refusal. Options take the -name,
 * -name=value and -name value forms with one or two dashes, hosts may stand anywhere, and every
 * argument after "--" is a host. When several arguments are wrong, the refusal told is the first
 * in the option table's order, and -h or -version are answered whatever else is wrong. The file
 * also checks the spelling suggestions of nearestOption, that the help text and the manual page
 * list every row of optionRows, and the usage and version texts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "discover/command_line/options.h"

namespace discover {
namespace {

using std::chrono::milliseconds;

// Takes the arguments by value so the tests can pass brace lists of string literals.
base::Result<CommandLine, std::string> read(std::vector<std::string_view> args) {
  return readCommandLine(args);
}

// No arguments must give exactly a default-constructed Options, both families, no interface, no
// hosts and neither help nor version.
TEST(DiscoverOptions, TheDefaultsOfTheTableAreTheRunsDefaults) {
  const auto line = read({});
  ASSERT_TRUE(line) << line.error();
  const Options expected;
  const Options& got = line->options;
  EXPECT_EQ(got.port, expected.port);
  EXPECT_EQ(got.timeout, expected.timeout);
  EXPECT_EQ(got.format, expected.format);
  EXPECT_EQ(got.output, expected.output);
  EXPECT_EQ(got.targetPort, expected.targetPort);
  EXPECT_EQ(got.rounds, expected.rounds);
  EXPECT_EQ(got.rate, expected.rate);
  EXPECT_EQ(got.bufferBytes, expected.bufferBytes);
  EXPECT_TRUE(got.families.ipv4 && got.families.ipv6);
  EXPECT_TRUE(got.interfaces.empty());
  EXPECT_EQ(got.watch, expected.watch);
  EXPECT_EQ(got.interval, expected.interval);
  EXPECT_EQ(got.goneAfter, expected.goneAfter);
  EXPECT_FALSE(line->help || line->version);
  EXPECT_TRUE(line->hosts.empty());
}

TEST(DiscoverOptions, ValuesGoIntoTheOptions) {
  // The host comes first and "-x" follows "--", so both are hosts; "2" for -timeout is read as
  // seconds (2000 ms), "1m" as 60000 ms and "64KiB" as 65536 bytes.
  const auto line = read({"192.0.2.1",
                          "-json",
                          "--port=9990",
                          "-timeout",
                          "2",
                          "-rounds=3",
                          "-rate",
                          "10",
                          "-buffer",
                          "64KiB",
                          "-interface",
                          "eth0",
                          "-interface=br0",
                          "-watch",
                          "-interval",
                          "1m",
                          "-gone-after",
                          "5",
                          "-4",
                          "--",
                          "-x"});
  ASSERT_TRUE(line) << line.error();
  const Options& o = line->options;
  EXPECT_EQ(o.format, Format::json);
  EXPECT_EQ(o.port, 9990);
  EXPECT_EQ(o.timeout, milliseconds(2000));
  EXPECT_EQ(o.rounds, 3u);
  EXPECT_EQ(o.rate, 10u);
  EXPECT_EQ(o.bufferBytes, 65536);
  EXPECT_EQ(o.interfaces, (std::vector<std::string>{"eth0", "br0"}));
  EXPECT_TRUE(o.watch);
  EXPECT_EQ(o.interval, milliseconds(60'000));
  EXPECT_EQ(o.goneAfter, 5u);
  EXPECT_TRUE(o.families.ipv4);
  // Asking for -4 alone leaves IPv6 off.
  EXPECT_FALSE(o.families.ipv6);
  EXPECT_EQ(line->hosts, (std::vector<std::string>{"192.0.2.1", "-x"}));
}

// Choosing one family leaves the other off; choosing both, or -4 then -4=false (the later value
// wins), leaves neither chosen and so both on.
TEST(DiscoverOptions, FamiliesAreBothUnlessOneIsChosen) {
  const struct {
    std::vector<std::string_view> args;
    bool ipv4;
    bool ipv6;
  } cases[] = {
      {{"-6"}, false, true},
      {{"-4", "-6"}, true, true},
      {{"-4", "-4=false"}, true, true},
  };
  for (const auto& c : cases) {
    const auto line = read(c.args);
    ASSERT_TRUE(line) << line.error();
    // The argument count is streamed to tell the cases apart on failure.
    EXPECT_EQ(line->options.families.ipv4, c.ipv4) << c.args.size();
    EXPECT_EQ(line->options.families.ipv6, c.ipv6) << c.args.size();
  }
}

// -json is -format json; the forms that are one document go to a file
// under a watch.
TEST(DiscoverOptions, FormatsAndTheirFile) {
  // -target-port is accepted only with -format prometheus, and a one-document format under -watch
  // needs -output.
  const auto watch =
      read({"-watch", "-format", "prometheus", "-output", "sd/d.json", "-target-port", "9101"});
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_EQ(watch->options.format, Format::prometheus);
  EXPECT_EQ(watch->options.output, "sd/d.json");
  EXPECT_EQ(watch->options.targetPort, 9101);
  // -json and -format json may appear together since they ask for the same format.
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"-json", "-format", "json"},
        std::vector<std::string_view>{"-json"}, std::vector<std::string_view>{"-format=json"}}) {
    const auto line = read(args);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line->options.format, Format::json);
  }
  // Without -watch, -output is accepted for csv, and the target port stays at its default when not
  // given.
  const auto csv = read({"-format", "csv", "-output", "d.csv"});
  ASSERT_TRUE(csv) << csv.error();
  EXPECT_EQ(csv->options.format, Format::csv);
  EXPECT_EQ(csv->options.targetPort, kDefaultTargetPort);
}

// The option is named with one dash whichever form was typed; names that are not plain text are
// quoted and escaped; a suggestion is offered only when nearestOption finds one. -inter and -i get
// none, as each begins more than one option name.
TEST(DiscoverOptions, EveryRefusalSaysWhatIsWanted) {
  const struct {
    std::vector<std::string_view> args;
    std::string reason;
  } cases[] = {
      {{"-jsno"}, "unknown option -jsno (did you mean -json?)"},
      {{"--prot=9981"}, "unknown option -prot (did you mean -port?)"},
      {{"-interf", "eth0"}, "unknown option -interf (did you mean -interface?)"},
      {{"-inter", "eth0"}, "unknown option -inter"},
      {{"-i", "eth0"}, "unknown option -i"},
      {{"-zzz"}, "unknown option -zzz"},
      {{"-\x1b[2J"}, "unknown option \"-\\x1b[2J\""},
      {{"-timeout"}, "option -timeout needs a value (DURATION)"},
      {{"---json"},
       "cannot read \"---json\": write an option as -name, -name=value or -name value"},
      {{"-=1"}, "cannot read \"-=1\": write an option as -name, -name=value or -name value"},
      {{"--json=yes"}, "invalid -json value \"yes\": want true or false"},
      {{"-port", "0"}, "invalid -port value \"0\": want 1 to 65535"},
      {{"-port=99999"}, "invalid -port value \"99999\": want 1 to 65535"},
      {{"-timeout", "soon"},
       "invalid -timeout value \"soon\": want 600ms to 1h, e.g. 1.5s, 2 or 1m"},
      {{"-timeout", "500ms"},
       "invalid -timeout value \"500ms\": too short to hear an answer (devices answer 500 ms "
       "after a request reaches them); want 600ms to 1h"},
      {{"-timeout", "61m"}, "invalid -timeout value \"61m\": want 600ms to 1h, e.g. 1.5s, 2 or 1m"},
      {{"-rounds", "101"}, "invalid -rounds value \"101\": want 1 to 100"},
      {{"-rate=0"}, "invalid -rate value \"0\": want 1 to 1000000 requests per second"},
      {{"-rate=1000001"}, "invalid -rate value \"1000001\": want 1 to 1000000 requests per second"},
      {{"-buffer", "1"},
       "invalid -buffer value \"1\": want 4KiB to 1024MiB, e.g. 8MiB, 512KiB or 65536"},
      {{"-4=yes"}, "invalid -4 value \"yes\": want true or false"},
      {{"-format", "xml"},
       "invalid -format value \"xml\": want table, json, ndjson, csv, prometheus or ansible"},
      {{"-json", "-format", "csv"}, "-json asks for -format json, not -format csv"},
      {{"-target-port", "9100"}, "-target-port is for -format prometheus"},
      {{"-format", "prometheus", "-target-port", "0"},
       "invalid -target-port value \"0\": want 1 to 65535"},
      {{"-watch", "-format", "ansible"},
       "-watch with -format ansible needs -output FILE, which is written whole after every "
       "change"},
      {{"-watch", "-output", "d.txt"},
       "-watch -output needs -format json, ndjson, csv, prometheus or ansible"},
      {{"-6=1"}, "invalid -6 value \"1\": want true or false"},
      {{"-interface="}, "invalid -interface value \"\": want the name of an interface, e.g. eth0"},
      {{"-watch=maybe"}, "invalid -watch value \"maybe\": want true or false"},
      {{"-interval", "soon"},
       "invalid -interval value \"soon\": want 1ms to 1h, e.g. 10s, 30s or 60"},
      {{"-gone-after", "0"}, "invalid -gone-after value \"0\": want 1 to 1000 rounds"},
      {{"-gone-after", "1001"}, "invalid -gone-after value \"1001\": want 1 to 1000 rounds"},
      {{"-version=often"}, "invalid -version value \"often\": want true or false"},
      // The first refusal in the table's order is the one told.
      {{"-rate=0", "-port=0"}, "invalid -port value \"0\": want 1 to 65535"},
  };
  // The expected reason is streamed so a wrongly accepted case shows which refusal was missed.
  for (const auto& c : cases) {
    const auto line = read(c.args);
    ASSERT_FALSE(line) << c.reason;
    EXPECT_EQ(line.error(), c.reason);
  }
}

// -help=x counts as help even though -version=often is refused below, and help or version still
// win after a bad -timeout or -port.
TEST(DiscoverOptions, HelpAndVersionAreAnsweredWhateverElseIsWrong) {
  const struct {
    std::vector<std::string_view> args;
    bool help;
    bool version;
  } cases[] = {
      {{"-h"}, true, false},       {{"--help"}, true, false},
      {{"-help=x"}, true, false},  {{"-timeout", "soon", "-h"}, true, false},
      {{"-version"}, false, true}, {{"-port=0", "--version"}, false, true},
  };
  for (const auto& c : cases) {
    const auto line = read(c.args);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(line->help, c.help);
    EXPECT_EQ(line->version, c.version);
  }
}

// One slip is forgiven: a swapped, missing or extra letter, or '_' for '-'; a prefix of one option
// completes it ("ro", "gone", "vers"); a single letter, a digit, an empty name or a distant word
// gets nothing; an exact name returns itself.
TEST(DiscoverOptions, NearestOptionForgivesOneSlip) {
  const struct {
    std::string_view name;
    std::string_view nearest;
  } cases[] = {
      {"jsno", "json"},
      {"jsn", "json"},
      {"jsonn", "json"},
      {"prot", "port"},
      {"timout", "timeout"},
      {"wacth", "watch"},
      {"gone_after", "gone-after"},
      {"interfac", "interface"},
      {"gone", "gone-after"},
      {"vers", "version"},
      {"r", ""},
      {"ro", "rounds"},
      {"5", ""},
      {"zzzz", ""},
      {"", ""},
      {"timeoutt", "timeout"},
      {"interval", "interval"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearestOption(c.name), c.nearest) << c.name;
  }
}

TEST(DiscoverOptions, TheHelpAndTheManualListEveryOption) {
  // DISCOVERYD_SOURCE_DIR must point at the source tree, where the manual page lives under
  // packaging.
  std::ifstream page(DISCOVERYD_SOURCE_DIR "/packaging/discover.1");
  ASSERT_TRUE(page);
  std::stringstream manual;
  manual << page.rdbuf();
  const std::string help = helpText();
  for (const OptionRow& row : optionRows()) {
    // The manual writes a dash as the roff escape "\-", so the name is escaped the same way before
    // searching.
    std::string escaped;
    for (const char c : row.name) {
      escaped += c == '-' ? "\\-" : std::string(1, c);
    }
    SCOPED_TRACE(std::string(row.name));
    // An entry of its own in OPTIONS: ".B \-name" or ".BI \-name " and its value.
    EXPECT_TRUE(manual.str().find("\n.B \\-" + escaped + "\n") != std::string::npos ||
                manual.str().find("\n.BI \\-" + escaped + " ") != std::string::npos);
    // Each option starts its own help line, indented two spaces and followed by a space.
    EXPECT_NE(help.find("\n  -" + std::string(row.name) + " "), std::string::npos);
    // The row's help sentence must appear verbatim in the help text.
    EXPECT_NE(help.find(row.help), std::string::npos);
  }
}

TEST(DiscoverOptions, UsageErrorsPointAtTheHelp) {
  // A usage error is two lines, both prefixed with the program name, the second pointing at -h.
  EXPECT_EQ(usageErrorText("unknown option -x"),
            "discover: unknown option -x\ndiscover: run discover -h for the options\n");
  EXPECT_TRUE(versionText().starts_with("discover "));
  EXPECT_TRUE(versionText().ends_with("\n"));
  // The version line starts with the program name, ends with a newline, and never contains
  // "unknown".
  EXPECT_EQ(versionText().find("unknown"), std::string::npos);
}

}  // namespace
}  // namespace discover
