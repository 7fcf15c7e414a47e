/*
 * Tests the option parser. parseFlags reads options from the front of an argument list into
 * StringFlag entries and stops at the first argument that is not an option. parseFlagsAnywhere
 * also collects the non-option arguments it meets until "--". usageText renders the help listing.
 * parseCommandLine wraps parsing for a real argv and prints and exits on help or error. Each case
 * builds fresh flags, parses once, then checks the outcome, any failure message and the stored
 * values; the death tests run the exiting paths in a child process and match its standard error
 * exactly.
 */
#include "platform/flags.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

namespace {

// The usage expectations and kUsagePattern repeat this exact text, so changing it means changing
// them too.
constexpr std::string_view kPortHelp = "udp listen port, eg: -port 9981";

// Collapses a parse Result into three states, so that a table row can name the one it expects.
enum class Outcome { kParsed, kHelpRequested, kFailed };

// A failure with helpRequested set counts as a help request; any other failure is kFailed.
Outcome outcomeOf(const base::Result<std::size_t, platform::FlagFailure>& result) {
  if (result) {
    return Outcome::kParsed;
  }
  return result.error().helpRequested ? Outcome::kHelpRequested : Outcome::kFailed;
}

// Gives an empty message on success, so a row expecting "" checks that no message exists as well
// as the outcome.
std::string messageOf(const base::Result<std::size_t, platform::FlagFailure>& result) {
  return result ? std::string() : result.error().message;
}

// One row of the table: the arguments, the expected outcome, the port value afterwards and the
// failure message ("" on success or help).
struct ParseCase {
  std::vector<std::string_view> args;
  Outcome outcome;
  std::string expectedValue;  // the port value after parsing
  std::string expectedMessage;
};

TEST(ParseFlags, HandlesArgumentListsLikeTheCommandLine) {
  // The default is not empty so that an explicitly empty value is visible.
  constexpr auto parsed = Outcome::kParsed;
  constexpr auto help = Outcome::kHelpRequested;
  constexpr auto failed = Outcome::kFailed;
  // A repeated option keeps its last value. A failure leaves the values set before it: in
  // {"-port", "1", "-port"} the value stays "1" even though parsing fails.
  const std::vector<ParseCase> cases = {
      {{}, parsed, "default", ""},
      {{"-port", "9982"}, parsed, "9982", ""},
      {{"--port", "9982"}, parsed, "9982", ""},
      {{"-port=9982"}, parsed, "9982", ""},
      {{"--port=9982"}, parsed, "9982", ""},
      {{"-port="}, parsed, "", ""},
      {{"-port=a=b"}, parsed, "a=b", ""},
      {{"-port", ""}, parsed, "", ""},
      // The next argument is the value whatever it looks like.
      {{"-port", "-h"}, parsed, "-h", ""},
      {{"-port", "--"}, parsed, "--", ""},
      {{"-port", "1", "--port=2", "-port", "3"}, parsed, "3", ""},
      // Parsing stops without looking further.
      {{"9982", "-port", "1"}, parsed, "default", ""},
      {{"-", "-port", "1"}, parsed, "default", ""},
      {{"", "-port", "1"}, parsed, "default", ""},
      {{"--", "-port", "1"}, parsed, "default", ""},
      {{"-port", "1", "rest", "-undeclared"}, parsed, "1", ""},
      {{"-port", "1", "--", "-port=2"}, parsed, "1", ""},
      // Help requests, whatever follows the name.
      {{"-h"}, help, "default", ""},
      {{"--h"}, help, "default", ""},
      {{"-help"}, help, "default", ""},
      {{"--help"}, help, "default", ""},
      {{"-help=yes"}, help, "default", ""},
      {{"-h", "-undeclared"}, help, "default", ""},
      // Errors name the option without its dashes and without any value.
      {{"-undeclared"}, failed, "default", "flag provided but not defined: -undeclared"},
      {{"--undeclared=5"}, failed, "default", "flag provided but not defined: -undeclared"},
      {{"-Port", "1"}, failed, "default", "flag provided but not defined: -Port"},
      {{"-help2"}, failed, "default", "flag provided but not defined: -help2"},
      {{"-port"}, failed, "default", "flag needs an argument: -port"},
      {{"--port"}, failed, "default", "flag needs an argument: -port"},
      {{"-port", "1", "-port"}, failed, "1", "flag needs an argument: -port"},
      {{"-undeclared", "-h"}, failed, "default", "flag provided but not defined: -undeclared"},
      {{"---port", "1"}, failed, "default", "bad flag syntax: ---port"},
      {{"---"}, failed, "default", "bad flag syntax: ---"},
      {{"-=x"}, failed, "default", "bad flag syntax: -=x"},
      {{"--="}, failed, "default", "bad flag syntax: --="},
      {{"--=5"}, failed, "default", "bad flag syntax: --=5"},
  };
  // Each argument is wrapped in brackets for the failure output, so that empty arguments stay
  // visible: {"", "-port", "1"} prints as "[][-port][1]".
  for (const ParseCase& c : cases) {
    std::string described;
    for (const std::string_view arg : c.args) {
      described.append("[").append(arg).append("]");
    }
    // The flags are rebuilt for every row, so no value from one case carries over into the next.
    std::array flags{platform::StringFlag{"port", kPortHelp, "default"}};
    const auto result = platform::parseFlags(c.args, flags);
    EXPECT_EQ(outcomeOf(result), c.outcome) << described;
    EXPECT_EQ(messageOf(result), c.expectedMessage) << described;
    EXPECT_EQ(flags[0].value, c.expectedValue) << described;
  }
}

// Declared options named h and help are matched before the built-in help. "-h=1" sets h, and
// "--help" takes the next argument, "2", as its value.
TEST(ParseFlags, DeclaredOptionsNamedHOrHelpAreOrdinaryOptions) {
  std::array flags{platform::StringFlag{"h", "", ""}, platform::StringFlag{"help", "", ""}};
  const std::array<std::string_view, 3> args{"-h=1", "--help", "2"};
  EXPECT_TRUE(platform::parseFlags(args, flags));
  EXPECT_EQ(flags[0].value, "1");
  EXPECT_EQ(flags[1].value, "2");
}

// A repeatable option (-interface eth0 -interface eth1) reads `given`; the
// default is no value given.
TEST(ParseFlags, EveryValueGivenIsKeptInOrder) {
  // given records every value in order; value is the last one given, or the default "lo" when none
  // was given.
  const struct {
    std::vector<std::string_view> args;
    std::vector<std::string> given;
  } cases[] = {
      {{}, {}},
      {{"-i", "eth0"}, {"eth0"}},
      {{"-i", "eth0", "--i=wlan0", "-i", "eth0"}, {"eth0", "wlan0", "eth0"}},
      {{"-i="}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    std::array flags{platform::StringFlag{"i", "", "lo"}};
    ASSERT_TRUE(platform::parseFlags(c.args, flags));
    EXPECT_EQ(flags[0].given, c.given);
    EXPECT_EQ(flags[0].value, c.given.empty() ? "lo" : c.given.back());
  }
}

// The fourth constructor argument marks a switch. A bare switch stores "true", while "=text"
// stores the text verbatim, even "maybe". The count returned is the number of arguments consumed:
// a "--" after the options is counted ({"-json", "--", "-port=1"} gives 2), but a lone "-" is not
// ({"-json", "-", "a"} gives 1).
TEST(ParseFlags, SwitchesNeverTakeTheNextArgument) {
  const struct {
    std::vector<std::string_view> args;
    std::string json;
    std::string port;
    std::size_t argumentsUsed;
  } cases[] = {
      {{}, "false", "", 0},
      {{"-json", "192.0.2.1"}, "true", "", 1},
      {{"--json", "-port", "9990", "a", "b"}, "true", "9990", 3},
      {{"-json=false", "a"}, "false", "", 1},
      {{"-json=maybe"}, "maybe", "", 1},
      {{"-port", "-json", "a"}, "false", "-json", 2},
      {{"-json", "--", "-port=1"}, "true", "", 2},
      {{"-json", "-", "a"}, "true", "", 1},
      {{"a", "-json"}, "false", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : std::string(c.args[0]));
    std::array flags{platform::StringFlag{"json", "", "false", true},
                     platform::StringFlag{"port", "", ""}};
    const auto used = platform::parseFlags(c.args, flags);
    ASSERT_TRUE(used);
    EXPECT_EQ(flags[0].value, c.json);
    EXPECT_EQ(flags[1].value, c.port);
    EXPECT_EQ(*used, c.argumentsUsed);
  }
}

// On success parseFlagsAnywhere yields the non-option arguments in order. On failure it yields a
// message; when a row's message is empty, the row expects success.
TEST(ParseFlagsAnywhere, OptionsMayFollowOtherArgumentsUntilTwoDashes) {
  const struct {
    std::vector<std::string_view> args;
    std::vector<std::string_view> others;
    std::string json;
    std::string port;
    std::string message;  // of a failure; empty when parsing succeeds
  } cases[] = {
      {{}, {}, "false", "", ""},
      {{"192.0.2.11", "-json"}, {"192.0.2.11"}, "true", "", ""},
      {{"a", "-port", "9990", "b", "--json"}, {"a", "b"}, "true", "9990", ""},
      {{"-json", "a", "b"}, {"a", "b"}, "true", "", ""},
      // "--" ends the options: what follows is taken as it is.
      {{"a", "--", "-json", "b"}, {"a", "-json", "b"}, "false", "", ""},
      {{"--", "--"}, {"--"}, "false", "", ""},
      // A lone dash and an empty argument are no options.
      {{"-", "", "-json"}, {"-", ""}, "true", "", ""},
      // The value of an option is the next argument whatever it looks like.
      {{"a", "-port", "--", "b"}, {"a", "b"}, "false", "--", ""},
      {{"a", "-port"}, {}, "false", "", "flag needs an argument: -port"},
      {{"a", "-undeclared", "b"}, {}, "false", "", "flag provided but not defined: -undeclared"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string_view arg : c.args) {
      trace += "[" + std::string(arg) + "]";
    }
    SCOPED_TRACE(trace);
    std::array flags{platform::StringFlag{"json", "", "false", true},
                     platform::StringFlag{"port", "", ""}};
    const auto others = platform::parseFlagsAnywhere(c.args, flags);
    // Rows with a message expect a failure, and only its text is checked; the values and the other
    // arguments are not checked for these rows.
    if (!c.message.empty()) {
      ASSERT_FALSE(others);
      EXPECT_EQ(others.error().message, c.message);
      continue;
    }
    // Streaming the error message makes an unexpected failure explain itself.
    ASSERT_TRUE(others) << others.error().message;
    EXPECT_EQ(*others, c.others);
    EXPECT_EQ(flags[0].value, c.json);
    EXPECT_EQ(flags[1].value, c.port);
  }
}

// A help request after a non-option argument still ends parsing as a failure with helpRequested
// set.
TEST(ParseFlagsAnywhere, HelpIsRequestedAfterOtherArgumentsToo) {
  std::array flags{platform::StringFlag{"port", "", ""}};
  const std::array<std::string_view, 2> args{"192.0.2.1", "-h"};
  const auto others = platform::parseFlagsAnywhere(args, flags);
  ASSERT_FALSE(others);
  EXPECT_TRUE(others.error().helpRequested);
}

// Each option appears as "  -name string" followed by its help, with every help line prefixed by
// four spaces and a tab. Options are listed in name order, and " (default \"x\")" is appended only
// for a non-empty default of an option that is not a switch.
TEST(UsageText, ListsTheOptionsAfterTheProgramPath) {
  const std::array port{platform::StringFlag{"port", kPortHelp, ""}};
  EXPECT_EQ(platform::usageText("./bin/discoveryd", port),
            "Usage of ./bin/discoveryd:\n"
            "  -port string\n"
            "    \tudp listen port, eg: -port 9981\n");

  // Sorted by name; a non-empty default is shown; help lines stay indented.
  const std::array several{platform::StringFlag{"zone", "where", "eth0"},
                           platform::StringFlag{"a", "first line\nsecond line", ""}};
  EXPECT_EQ(platform::usageText("prog", several),
            "Usage of prog:\n"
            "  -a string\n"
            "    \tfirst line\n"
            "    \tsecond line\n"
            "  -zone string\n"
            "    \twhere (default \"eth0\")\n");

  // A switch shows neither a value type nor its default.
  const std::array withSwitch{platform::StringFlag{"json", "print JSON", "false", true}};
  EXPECT_EQ(platform::usageText("prog", withSwitch),
            "Usage of prog:\n"
            "  -json\n"
            "    \tprint JSON\n");
}

// Builds an argv array (with its terminating null) over `words`.
std::vector<char*> argvOf(std::vector<std::string>& words) {
  // Each pointer refers into a string of words, so words must outlive argv and stay unmodified
  // while argv is in use.
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  return argv;
}

// Runs parseCommandLine on the given words, the first being the program path.
// Standard output is sent to standard error first, so that a death test that
// matches standard error exactly also shows that nothing went to standard
// output.
void parseWithStdoutOnStderr(std::vector<std::string> words) {
  // This runs inside the death test's child process, so pointing standard output at standard error
  // changes only the child. The count passed is words.size(), which excludes the null terminator.
  std::vector<char*> argv = argvOf(words);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  std::array flags{platform::StringFlag{"port", kPortHelp, ""}};
  platform::parseCommandLine(static_cast<int>(words.size()), argv.data(), flags);
}

// This text is placed between ^ and $ in the expected pattern, so standard error must hold exactly
// this usage and nothing more.
constexpr const char* kUsagePattern =
    "Usage of /opt/discoveryd:\n"
    "  -port string\n"
    "    \tudp listen port, eg: -port 9981\n";

// A help request writes only the usage and exits with status 0.
TEST(ParseCommandLineDeathTest, HelpWritesOnlyTheUsageAndExitsZero) {
  EXPECT_EXIT(parseWithStdoutOnStderr({"/opt/discoveryd", "--help"}), testing::ExitedWithCode(0),
              std::string("^") + kUsagePattern + "$");
}

// A parse error writes its message line, then the usage, and exits with status 2.
TEST(ParseCommandLineDeathTest, ErrorsWriteTheMessageThenTheUsageAndExitTwo) {
  EXPECT_EXIT(parseWithStdoutOnStderr({"/opt/discoveryd", "-prot", "1"}),
              testing::ExitedWithCode(2),
              std::string("^flag provided but not defined: -prot\n") + kUsagePattern + "$");
  EXPECT_EXIT(parseWithStdoutOnStderr({"/opt/discoveryd", "--port"}), testing::ExitedWithCode(2),
              std::string("^flag needs an argument: -port\n") + kUsagePattern + "$");
}

// On success parseCommandLine returns normally with the value stored; the trailing "ignored" is
// simply left unparsed.
TEST(ParseCommandLine, ReturnsWithTheValueWhenParsingSucceeds) {
  std::vector<std::string> words{"prog", "-port", "12345", "ignored"};
  std::vector<char*> argv = argvOf(words);
  std::array flags{platform::StringFlag{"port", kPortHelp, ""}};
  platform::parseCommandLine(static_cast<int>(words.size()), argv.data(), flags);
  EXPECT_EQ(flags[0].value, "12345");
}

}  // namespace
