// The discovery client against real responders: a client host and several
// service hosts, each a network namespace, joined by a bridge in a further
// namespace as if they shared one Ethernet segment.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "discover/command_line/options.h"
#include "discover/views/columns.h"
#include "e2e/discover_client.h"
#include "e2e/discover_swarm.h"
#include "e2e/harness.h"
#include "support/files.h"
#include "support/lines.h"

namespace e2e {
namespace {

constexpr std::string_view kRequest = "Tesmivar seek";

using support::linesOf;

// The cells of a table line: the texts between runs of two or more spaces.
std::vector<std::string> cellsOf(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t gap = line.find("  ", at);
    cells.push_back(line.substr(at, gap - at));
    at = gap == std::string::npos ? line.size() : line.find_first_not_of(' ', gap);
  }
  return cells;
}

// A table's rows, each as its cells by the JSON key of their column (the
// header line names the columns), with only the keys asked for.
using Row = std::map<std::string, std::string>;
std::vector<Row> tableRows(const std::string& table, const std::vector<std::string>& keys) {
  const std::vector<std::string> lines = linesOf(table);
  std::vector<Row> rows;
  if (lines.empty()) {
    return rows;
  }
  std::vector<std::string> columns;
  for (const std::string& header : cellsOf(lines.front())) {
    columns.emplace_back(discover::reportColumn(header).key);
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> cells = cellsOf(lines[i]);
    Row& row = rows.emplace_back();
    for (std::size_t j = 0; j < cells.size() && j < columns.size(); ++j) {
      if (std::find(keys.begin(), keys.end(), columns[j]) != keys.end()) {
        row[columns[j]] = cells[j];
      }
    }
  }
  return rows;
}

// The answer times of a table or a JSON array.
std::vector<int> timesOf(const std::string& text) {
  std::vector<int> times;
  const std::string key(discover::reportColumn("ms").key);
  if (text.starts_with("[")) {
    const std::regex time("\"" + key + "\":([0-9]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), time), end; it != end; ++it) {
      times.push_back(std::stoi((*it)[1]));
    }
    return times;
  }
  for (const Row& row : tableRows(text, {key})) {
    times.push_back(std::stoi(row.at(key)));
  }
  return times;
}

// The answer times of JSON ("ms") become "N", so the rest can be compared
// exactly.
std::string withoutTimes(const std::string& json) {
  static const std::regex kTime("\"" + std::string(discover::reportColumn("ms").key) + "\":[0-9]+");
  return std::regex_replace(json, kTime, "\"ms\":N");
}

// The address, hardware address and IPv4 cells of a table's rows.
std::vector<Row> devicesOf(const std::string& table) {
  return tableRows(table, {"address", "mac", "ips"});
}

std::size_t countOf(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// One segment (a bridge in namespace `lan`) with the client host on it:
// cli0, 02:00:00:00:00:01, 192.0.2.1/24 and fe80::1/64.
class DiscoverTest : public ::testing::Test {
 protected:
  struct Responder {
    std::unique_ptr<Netns> host;
    std::unique_ptr<Service> service;
  };

  void SetUp() override {
    if (!runningAsRoot()) {
      GTEST_SKIP() << "network namespaces need root";
    }
    lan.emplace();
    lan->ip({"link", "add", "br0", "type", "bridge"});
    lan->ip({"link", "set", "br0", "up"});
    cli.emplace();
    attach(*cli, "cli0", "02:00:00:00:00:01", "192.0.2.1/24", "fe80::1/64");
  }

  // Puts the host on the segment with an interface `device` and addresses.
  void attach(const Netns& host, const std::string& device, const std::string& mac,
              const std::string& v4, const std::string& v6) {
    const std::string port = "port" + std::to_string(ports);
    connect(host, device, mac, *lan, port, "02:00:00:00:ff:" + std::to_string(10 + ports));
    ++ports;
    lan->ip({"link", "set", port, "master", "br0"});
    host.ip({"addr", "add", v4, "dev", device});
    host.ip({"addr", "add", v6, "dev", device, "nodad"});
  }

  // A host on the segment (eth0, 02:00:00:00:<suffix>, 192.0.2.<last> and
  // fe80::<last>) running the service with `args`.
  Responder& addResponder(const std::string& macSuffix, const std::string& last,
                          const std::vector<std::string>& args = {}, std::uint16_t port = 9981) {
    Responder& responder = responders.emplace_back();
    responder.host = std::make_unique<Netns>();
    attach(*responder.host, "eth0", "02:00:00:00:" + macSuffix, "192.0.2." + last + "/24",
           "fe80::" + last + "/64");
    responder.service = std::make_unique<Service>(*responder.host, args);
    EXPECT_TRUE(responder.service->waitForStdout(banner(port), 20s))
        << responder.service->out() << responder.service->err();
    return responder;
  }

  // Three responders whose addresses sort differently as numbers and as text.
  void addThreeResponders() {
    addResponder("00:09", "9");
    addResponder("00:10", "10");
    addResponder("01:00", "100");
  }

  int ports = 0;
  std::optional<Netns> lan;
  std::optional<Netns> cli;
  std::vector<Responder> responders;  // destroyed before the namespaces above
};

TEST_F(DiscoverTest, EveryLinkFindsEveryResponderInAddressOrder) {
  // The link is asked by its own broadcast and the all-nodes multicast, so
  // every responder is asked, and answers, twice (with a default route too,
  // which no request follows), and is listed once.
  cli->ip({"route", "add", "default", "dev", "cli0"});
  addThreeResponders();

  DiscoverClient client(*cli, {"-timeout", "3s"});
  ASSERT_EQ(client.waitForExit(), 0) << client.err();
  EXPECT_EQ(client.err(), "");
  EXPECT_EQ(
      devicesOf(client.out()),
      (std::vector<Row>{
          {{"address", "192.0.2.9"}, {"mac", "02:00:00:00:00:09"}, {"ips", "192.0.2.9"}},
          {{"address", "192.0.2.10"}, {"mac", "02:00:00:00:00:10"}, {"ips", "192.0.2.10"}},
          {{"address", "192.0.2.100"}, {"mac", "02:00:00:00:01:00"}, {"ips", "192.0.2.100"}}}));
  for (const Row& row : tableRows(client.out(), {"via"})) {
    EXPECT_EQ(row.at("via"), "cli0");
  }
  const std::vector<int> times = timesOf(client.out());
  EXPECT_EQ(times.size(), 3u);
  for (int time : times) {
    EXPECT_GE(time, 500);  // the service pauses that long before it answers
    EXPECT_LE(time, 3000);
  }
  for (Responder& responder : responders) {
    responder.service->drain(100ms);
    EXPECT_EQ(countOf(responder.service->out(), kRequest), 2u) << responder.service->out();
  }
}

TEST_F(DiscoverTest, HostArgumentsAskOnlyThoseHosts) {
  addThreeResponders();

  // 192.0.2.99 is no one's: named after the list, as the host without an
  // answer.
  DiscoverClient client(*cli,
                        {"-json", "-timeout", "3s", "fe80::100%cli0", "192.0.2.99", "192.0.2.10"});
  ASSERT_EQ(client.waitForExit(), 0) << client.err();
  EXPECT_EQ(client.err(), "discover: no answer from 192.0.2.99\n");
  EXPECT_EQ(withoutTimes(client.out()),
            "[\n"
            "  {\"address\":\"192.0.2.10\",\"addresses\":[\"192.0.2.10\"],"
            "\"mac\":\"02:00:00:00:00:10\",\"ips\":[\"192.0.2.10\"],\"ms\":N,\"via\":[\"cli0\"]},\n"
            "  {\"address\":\"fe80::100%cli0\",\"addresses\":[\"fe80::100%cli0\"],"
            "\"mac\":\"02:00:00:00:01:00\",\"ips\":[\"192.0.2.100\"],\"ms\":N,\"via\":[\"cli0\"]}\n"
            "]\n");
  responders[0].service->drain(100ms);
  EXPECT_EQ(responders[0].service->out(), banner(9981));
}

TEST_F(DiscoverTest, PortOptionMovesTheRequests) {
  addResponder("00:09", "9", {"-port", "9990"}, 9990);
  addResponder("00:10", "10");

  DiscoverClient client(*cli, {"-port", "9990", "-timeout", "2s"});
  ASSERT_EQ(client.waitForExit(), 0) << client.err();
  EXPECT_EQ(devicesOf(client.out()),
            (std::vector<Row>{
                {{"address", "192.0.2.9"}, {"mac", "02:00:00:00:00:09"}, {"ips", "192.0.2.9"}}}));
}

TEST_F(DiscoverTest, NetworksAreAskedPastTheRouterHostByHost) {
  // The client sits behind a router: 198.51.100.1 and 2001:db8:1::1 on a
  // segment of its own, which broadcasts never leave.
  Netns router;
  attach(router, "lan0", "02:00:00:00:00:fe", "192.0.2.254/24", "2001:db8::fe/64");
  Netns far;
  connect(far, "far0", "02:00:00:00:01:01", router, "wan0", "02:00:00:00:01:fe");
  far.ip({"addr", "add", "198.51.100.1/24", "dev", "far0"});
  far.ip({"addr", "add", "2001:db8:1::1/64", "dev", "far0", "nodad"});
  far.ip({"route", "add", "default", "via", "198.51.100.254"});
  far.ip({"-6", "route", "add", "default", "via", "2001:db8:1::fe"});
  router.ip({"addr", "add", "198.51.100.254/24", "dev", "wan0"});
  router.ip({"addr", "add", "2001:db8:1::fe/64", "dev", "wan0", "nodad"});
  ASSERT_EQ(run({"ip", "netns", "exec", router.name(), "sysctl", "-q", "-w",
                 "net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1"}),
            0);
  addThreeResponders();
  const char* lasts[] = {"9", "10", "100"};
  for (std::size_t i = 0; i < responders.size(); ++i) {
    const Netns& host = *responders[i].host;
    host.ip({"addr", "add", std::string("2001:db8::") + lasts[i] + "/64", "dev", "eth0", "nodad"});
    host.ip({"route", "add", "198.51.100.0/24", "via", "192.0.2.254"});
    host.ip({"-6", "route", "add", "2001:db8:1::/64", "via", "2001:db8::fe"});
  }

  // 192.0.2.1 to .14 and 2001:db8:: to ::f: responders 9 and 10, but not 100.
  // Responder 9 answers its two requests one after the other, half a second
  // each, and is one device listed by its IPv4 address.
  DiscoverClient client(far, {"-timeout", "3s", "192.0.2.0/28", "2001:db8::/124"});
  ASSERT_EQ(client.waitForExit(), 0) << client.err();
  EXPECT_EQ(client.err(), "");
  EXPECT_EQ(devicesOf(client.out()),
            (std::vector<Row>{
                {{"address", "192.0.2.9"}, {"mac", "02:00:00:00:00:09"}, {"ips", "192.0.2.9"}},
                {{"address", "192.0.2.10"}, {"mac", "02:00:00:00:00:10"}, {"ips", "192.0.2.10"}}}));
  const std::size_t asked[] = {2, 1, 0};
  for (std::size_t i = 0; i < responders.size(); ++i) {
    responders[i].service->drain(100ms);
    EXPECT_EQ(countOf(responders[i].service->out(), kRequest), asked[i])
        << responders[i].service->out();
  }
}

TEST_F(DiscoverTest, NoAnswerEndsWithStatusOneAfterTheTimeout) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"-timeout", "800ms"}, ""},
      {{"-json", "-timeout", "0.8"}, "[]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto started = Clock::now();
    DiscoverClient client(*cli, c.args);
    ASSERT_EQ(client.waitForExit(), 1) << client.err();
    const auto took = Clock::now() - started;
    EXPECT_GE(took, 800ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(client.out(), c.out);
    EXPECT_EQ(client.err(),
              "discover: asked cli0 over IPv4 and IPv6: no answer\n"
              "discover: no answer within 800 ms\n");
  }
}

TEST_F(DiscoverTest, AStopSignalPrintsWhatCameAndEndsWithStatusThree) {
  Netns fake;
  attach(fake, "eth0", "02:00:00:00:00:20", "192.0.2.20/24", "fe80::20/64");
  Socket requests(fake, AF_INET);
  requests.bindTo("0.0.0.0", 9981);
  const std::string answer = "zozoVud mac: 02:00:00:00:00:20,  ip: 192.0.2.20\r\n";
  const struct {
    int signal;
    std::vector<std::string> args;
  } cases[] = {
      {SIGINT, {"-timeout", "1h"}},
      // Interrupted in the first of three rounds: one round was made.
      {SIGTERM, {"-timeout", "1h", "-rounds", "3", "-json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    DiscoverClient client(*cli, c.args);
    const auto request = requests.receive(10s);
    ASSERT_TRUE(request);
    std::this_thread::sleep_until(request->arrived + 500ms);
    Socket device(fake, AF_INET);
    device.bindTo("192.0.2.20", 0);
    device.sendTo(request->fromAddress, 9982, answer);
    // The answer waits in the client's socket, read or not, when the signal
    // comes.
    std::this_thread::sleep_for(200ms);
    ::kill(client.pid(), c.signal);
    ASSERT_EQ(client.waitForExit(), 3) << client.err();
    if (c.args.back() == "-json") {
      const std::string& out = client.out();
      EXPECT_TRUE(out.starts_with("[\n  {\"address\":\"192.0.2.20\",") && out.ends_with("}\n]\n"))
          << out;
      EXPECT_NE(out.find("\"mac\":\"02:00:00:00:00:20\""), std::string::npos) << out;
      EXPECT_EQ(countOf(out, "\"address\""), 1u) << out;
    } else {
      EXPECT_EQ(devicesOf(client.out()), (std::vector<Row>{{{"address", "192.0.2.20"},
                                                            {"mac", "02:00:00:00:00:20"},
                                                            {"ips", "192.0.2.20"}}}));
    }
    EXPECT_EQ(client.err(), "discover: interrupted: the list may be incomplete\n");
  }
}

TEST_F(DiscoverTest, AStopSignalBeforeAnyAnswerPrintsAnEmptyList) {
  // A sweep at one request a second to hosts that are not there.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-rate", "1", "192.0.2.0/24"}, ""},
      {{"-rate", "1", "192.0.2.0/24", "-json"}, "[]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    DiscoverClient client(*cli, c.args);
    std::this_thread::sleep_for(1500ms);
    ::kill(client.pid(), SIGINT);
    ASSERT_EQ(client.waitForExit(), 3) << client.err();
    EXPECT_EQ(client.out(), c.out);
    EXPECT_EQ(client.err(), "discover: interrupted: the list may be incomplete\n");
  }
}

TEST_F(DiscoverTest, MalformedAnswersAreListedEscaped) {
  Netns fake;
  attach(fake, "eth0", "02:00:00:00:00:20", "192.0.2.20/24", "fe80::20/64");
  struct Case {
    std::string from;
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"192.0.2.21", "zozoVud mac: 02:00:00:00:00:21,  ip: 192.0.2.21\n",
       "\"zozoVud mac: 02:00:00:00:00:21,  ip: 192.0.2.21\\x0a\""},
      {"192.0.2.22", "zozoVud mac: 02:00:00:00:00:2A,  ip: 192.0.2.22\r\n",
       "\"zozoVud mac: 02:00:00:00:00:2A,  ip: 192.0.2.22\\x0d\\x0a\""},
      {"192.0.2.23", "zozoVud mac: 02:00:00:00:00:23,  ip: 192.0.2.256\r\n",
       "\"zozoVud mac: 02:00:00:00:00:23,  ip: 192.0.2.256\\x0d\\x0a\""},
      {"192.0.2.24", std::string("\0\xff\"\\ok", 6), "\"\\x00\\xff\\x22\\x5cok\""},
      {"192.0.2.25", "", "\"\""},
      // The table cuts long cells; 256 bytes of the answer are kept.
      {"192.0.2.26", std::string(1000, 'A'), "\"" + std::string(62, 'A') + "\u2026"},
  };
  for (const Case& c : cases) {
    fake.ip({"addr", "add", c.from + "/24", "dev", "eth0"});
  }
  fake.ip({"addr", "add", "192.0.2.27/24", "dev", "eth0"});
  Socket requests(fake, AF_INET);
  requests.bindTo("0.0.0.0", 9981);

  DiscoverClient client(*cli, {"-timeout", "2s"});
  const auto request = requests.receive(10s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->bytes, kRequest);
  // Sooner than any device answers: not an answer at all.
  Socket early(fake, AF_INET);
  early.bindTo("192.0.2.27", 0);
  early.sendTo(request->fromAddress, 9982, "zozoVud mac: 02:00:00:00:00:27,  ip: 192.0.2.27\r\n");
  std::this_thread::sleep_until(request->arrived + 500ms);
  for (const Case& c : cases) {
    Socket answer(fake, AF_INET);
    answer.bindTo(c.from, 0);
    answer.sendTo(request->fromAddress, 9982, c.bytes);
  }

  // Malformed answers are shown, but no device is found.
  ASSERT_EQ(client.waitForExit(), 1) << client.err();
  EXPECT_EQ(client.err(),
            "discover: unexpected answers left out: 1 (sooner than 450 ms after a request to "
            "their sender, or with none)\n"
            "discover: no well-formed answer within 2000 ms\n");
  const std::vector<std::string> lines = linesOf(client.out());
  ASSERT_EQ(lines.size(), std::size(cases) + 1) << client.out();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& line = lines[i + 1];
    SCOPED_TRACE(line);
    EXPECT_EQ(line.substr(0, cases[i].from.size() + 1), cases[i].from + " ");
    EXPECT_NE(line.find(" malformed "), std::string::npos);
    EXPECT_TRUE(line.ends_with("  " + cases[i].shown));
  }
}

TEST_F(DiscoverTest, FailuresBeforeAskingAreExplained) {
  Netns alone;  // only a loopback interface
  Socket blocker(*cli, AF_INET);
  blocker.bindTo("0.0.0.0", 9982);
  // The port's holder is this test process, named by its command name.
  std::string command = readFile("/proc/self/comm");
  command.erase(command.find_last_not_of('\n') + 1);
  const std::string taken =
      "discover: cannot listen on UDP port 9982: address already in use, held by " + command +
      " (pid " + std::to_string(::getpid()) + ")\n";
  const std::string seeHelp = "discover: run discover -h for the options\n";
  struct Case {
    const Netns* ns;
    std::vector<std::string> args;
    int status;
    std::string errStart;
    std::string out = "";  // with -json a run that fails still prints an empty list
    bool oneLine = false;  // standard error is one line, without the usage listing
  };
  const Case cases[] = {
      {&*cli, {}, 1, taken, "", true},
      {&*cli, {"-json"}, 1, taken, "[]\n", true},
      {&alone, {}, 1, "discover: no network interface to ask\n"},
      {&alone, {"-json"}, 1, "discover: no network interface to ask\n", "[]\n"},
      {&alone, {"-json", "198.51.100.7"}, 1, "discover: write udp 198.51.100.7:9981: ", "[]\n"},
      // The help and the version go to standard output; usage errors are
      // one line and where to find the help.
      {&alone, {"-h"}, 0, "", discover::helpText()},
      {&alone, {"198.51.100.7", "--help"}, 0, "", discover::helpText()},
      {&alone, {"-version"}, 0, "", discover::versionText()},
      {&alone, {"-nope"}, 2, "discover: unknown option -nope\n" + seeHelp},
      {&alone, {"-jsno"}, 2, "discover: unknown option -jsno (did you mean -json?)\n" + seeHelp},
      {&alone, {"-timeout"}, 2, "discover: option -timeout needs a value (DURATION)\n" + seeHelp},
      {&alone,
       {"---json"},
       2,
       "discover: cannot read \"---json\": write an option as -name, -name=value or -name "
       "value\n" +
           seeHelp},
      {&alone,
       {"-interface", "lo"},
       2,
       "discover: invalid -interface value \"lo\": lo is the loopback, which reaches only this "
       "host; to ask a service on it, name 127.0.0.1 or ::1\n",
       "",
       true},
      {&alone,
       {"-interface", "nosuch0"},
       2,
       "discover: invalid -interface value \"nosuch0\": no such interface; there is none but the "
       "loopback\n",
       "",
       true},
      {&alone,
       {"192.0.2.10:9981"},
       2,
       "discover: cannot use host \"192.0.2.10:9981\": a port is given with -port, as in -port "
       "9981 192.0.2.10\n",
       "",
       true},
      {&alone, {"-timeout", "soon"}, 2, "discover: invalid -timeout value \"soon\""},
      {&alone,
       {"-timeout", "500ms"},
       2,
       "discover: invalid -timeout value \"500ms\": too short to hear an answer (devices answer "
       "500 ms after a request reaches them); want 600ms to 1h\n"},
      {&alone, {"-timeout", "1h"}, 1, "discover: no network interface to ask\n"},
      {&alone, {"-timeout", "60m"}, 1, "discover: no network interface to ask\n"},
      // Options may follow the hosts.
      {&alone, {"198.51.100.7", "-json"}, 1, "discover: write udp 198.51.100.7:9981: ", "[]\n"},
      // A host that cannot be used is named on one line, and nothing is sent.
      {&alone,
       {"fe80::1"},
       2,
       "discover: cannot use host \"fe80::1\": a link-local address needs its interface, as in "
       "fe80::1%eth0\n",
       "",
       true},
      {&alone,
       {"fe80::/120"},
       2,
       "discover: cannot use network \"fe80::/120\": a link-local network needs its interface, "
       "as in fe80::%eth0/120\n",
       "",
       true},
      {&alone,
       {"198.51.100.7", "nosuch.invalid"},
       2,
       "discover: cannot use host \"nosuch.invalid\": ",
       "",
       true},
      {&alone, {"-port=99999"}, 2, "discover: invalid -port value \"99999\""},
      {&alone, {"--json=yes"}, 2, "discover: invalid -json value \"yes\""},
      {&alone, {"--", "fe80::1%nosuch"}, 2, "discover: cannot use host \"fe80::1%nosuch\""},
      {&alone,
       {"198.51.100.0/15"},
       2,
       "discover: cannot use network \"198.51.100.0/15\": larger than /16 (65536 addresses); "
       "name smaller networks\n"},
      {&alone,
       {"2001:db8::/111"},
       2,
       "discover: cannot use network \"2001:db8::/111\": larger than /112 (65536 addresses); "
       "name smaller networks\n"},
      {&alone,
       {"example.com/24"},
       2,
       "discover: cannot use network \"example.com/24\": not an IPv4 or IPv6 address\n"},
      {&alone,
       {"-rounds", "0"},
       2,
       "discover: invalid -rounds value \"0\": want 1 to 100\n" + seeHelp},
      {&alone, {"-rate=0"}, 2, "discover: invalid -rate value \"0\""},
      {&alone, {"-buffer", "1"}, 2, "discover: invalid -buffer value \"1\""},
      {&alone,
       {"-watch", "-interval", "soon"},
       2,
       "discover: invalid -interval value \"soon\": want 1ms to 1h, e.g. 10s, 30s or 60\n"},
      {&alone,
       {"-gone-after", "0"},
       2,
       "discover: invalid -gone-after value \"0\": want 1 to 1000 rounds\n"},
      {&alone, {"-watch=maybe"}, 2, "discover: invalid -watch value \"maybe\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    DiscoverClient client(*c.ns, c.args);
    ASSERT_EQ(client.waitForExit(), c.status) << client.err();
    EXPECT_EQ(client.out(), c.out);
    EXPECT_EQ(client.err().substr(0, c.errStart.size()), c.errStart) << client.err();
    if (c.oneLine) {
      EXPECT_EQ(countOf(client.err(), "\n"), 1u) << client.err();
    }
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The client (cli, 2001:db8::2) and a swarm of fake devices on srv, reached
// through 2001:db8::1: the client's neighbour table holds one entry however
// many devices there are.
class DiscoverSwarmTest : public TwoHostTest {
 protected:
  void SetUp() override {
    TwoHostTest::SetUp();
    if (!IsSkipped()) {
      cli->ip({"-6", "route", "add", "2001:db8:1::/112", "via", "2001:db8::1"});
      // Requests to addresses no device holds vanish without an error.
      srv->ip({"-6", "route", "add", "blackhole", "2001:db8:1::/112"});
    }
  }

  static std::string uniqueMac(std::size_t member) {
    std::string mac = "02:00:00:00:00:00";
    const std::size_t number = member + 1;
    std::snprintf(mac.data() + 12, 6, "%02zx:%02zx", number >> 8 & 0xff, number & 0xff);
    return mac;
  }

  // A device's answer: its own hardware address and no IPv4 address, but for
  // those that conflict with another.
  static std::string answerOf(std::size_t member) {
    std::string mac = uniqueMac(member);
    std::string ips;
    switch (member) {
      case 10:  // 10 and 11 claim one hardware address
      case 11:
        mac = "02:00:00:00:ff:01";
        ips = "192.0.2." + std::to_string(member);
        break;
      case 12:  // 12 and 13 one IPv4 address
      case 13:
        ips = "198.51.100.7";
        break;
      case 14:  // 14 and 15 look like one device reached twice
      case 15:
        mac = "02:00:00:00:ff:02";
        ips = "192.0.2.14";
        break;
      default:
        break;
    }
    return "zozoVud mac: " + mac + ",  ip: " + ips + "\r\n";
  }

  // The table's rows by address, each as its cells by column key.
  static std::map<std::string, Row> rowsOf(const std::string& table) {
    std::map<std::string, Row> rows;
    for (Row& row : tableRows(table, {"address", "mac", "ms", "seen", "ips", "notes"})) {
      const std::string address = row.at("address");
      EXPECT_TRUE(rows.emplace(address, std::move(row)).second) << "twice: " << address;
    }
    return rows;
  }
};

// Waits until the process is stopped by a signal.
bool waitStopped(pid_t pid) {
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') {
      return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST_F(DiscoverSwarmTest, EveryAnswerOfABurstIsListedAndEarlyJunkLeftOut) {
  constexpr std::size_t kDevices = 2000;  // more than the 1,024 senders of old
  constexpr std::size_t kJunk = 1500;
  Swarm swarm(*srv, "srv0", kDevices);
  DiscoverClient client(*cli, {"-timeout", "3s", "-rate", "1000000", "2001:db8:1::/117"});
  // Junk from the devices' own addresses right after their requests, sooner
  // than any device answers.
  std::size_t junk = 0;
  ASSERT_EQ(swarm.awaitRequests(kDevices, 20s,
                                [&](std::size_t member) {
                                  if (junk < kJunk) {
                                    swarm.answer(member, "junk " + std::to_string(junk++));
                                  }
                                }),
            kDevices);
  ASSERT_EQ(junk, kJunk);
  // Then every device at once, as after a broadcast.
  std::this_thread::sleep_for(500ms);
  for (std::size_t i = 0; i < kDevices; ++i) {
    swarm.answer(i, answerOf(i));
  }

  ASSERT_EQ(client.waitForExit(30s), 0) << client.err();
  EXPECT_EQ(client.err(),
            "discover: unexpected answers left out: 1500 (sooner than 450 ms after a request to "
            "their sender, or with none)\n");
  // 14 and 15 are one device, listed by the first of its addresses.
  const auto rows = rowsOf(client.out());
  ASSERT_EQ(rows.size(), kDevices - 1);
  for (std::size_t i = 0; i < kDevices; ++i) {
    if (i == 15) {
      EXPECT_EQ(rows.count(Swarm::address(i)), 0u);
      continue;
    }
    const auto row = rows.find(Swarm::address(i));
    ASSERT_NE(row, rows.end()) << Swarm::address(i);
    const std::string& mac = row->second.at("mac");
    EXPECT_EQ("zozoVud mac: " + mac + ",  ip: ", answerOf(i).substr(0, 13 + mac.size() + 7));
  }
  const Row conflicts[] = {
      {{"address", "2001:db8:1::b"},
       {"mac", "02:00:00:00:ff:01"},
       {"ips", "192.0.2.10"},
       {"notes", "MAC also claimed by 2001:db8:1::c"}},
      {{"address", "2001:db8:1::c"},
       {"mac", "02:00:00:00:ff:01"},
       {"ips", "192.0.2.11"},
       {"notes", "MAC also claimed by 2001:db8:1::b"}},
      {{"address", "2001:db8:1::d"},
       {"mac", "02:00:00:00:00:0d"},
       {"ips", "198.51.100.7"},
       {"notes", "IPv4 198.51.100.7 also claimed by 02:00:00:00:00:0e (2001:db8:1::e)"}},
      {{"address", "2001:db8:1::e"},
       {"mac", "02:00:00:00:00:0e"},
       {"ips", "198.51.100.7"},
       {"notes", "IPv4 198.51.100.7 also claimed by 02:00:00:00:00:0d (2001:db8:1::d)"}},
      {{"address", "2001:db8:1::f"}, {"mac", "02:00:00:00:ff:02"}, {"ips", "192.0.2.14"}},
      {{"address", "2001:db8:1::11"},
       {"mac", "02:00:00:00:00:11"},
       {"ips", "-"},
       {"notes", "no IPv4 address"}},
  };
  for (const Row& expected : conflicts) {
    Row row = rows.at(expected.at("address"));
    EXPECT_FALSE(row.at("ms").empty());
    row.erase("ms");
    EXPECT_EQ(row, expected);
  }
}

TEST_F(DiscoverSwarmTest, ARoundThatLostAnswersIsAskedAgain) {
  if (!launcher().empty()) {
    GTEST_SKIP() << "qemu user-mode emulation cannot count the kernel's drops (SO_RXQ_OVFL)";
  }
  constexpr std::size_t kDevices = 600;
  Swarm swarm(*srv, "srv0", kDevices);
  DiscoverClient client(
      *cli, {"-timeout", "2s", "-buffer", "64KiB", "-rate", "1000000", "2001:db8:1::/118"});
  // Round 1: the client reads nothing while the burst arrives, so its small
  // receive buffer overflows.
  ASSERT_EQ(swarm.awaitRequests(kDevices, 20s), kDevices);
  std::this_thread::sleep_for(500ms);
  ::kill(client.pid(), SIGSTOP);
  ASSERT_TRUE(waitStopped(client.pid()));
  // Each a device of its own, so that every row stands for one answer.
  const auto answerOf = [](std::size_t member) {
    return "zozoVud mac: " + uniqueMac(member) + ",  ip: \r\n";
  };
  for (std::size_t i = 0; i < kDevices; ++i) {
    swarm.answer(i, answerOf(i));
  }
  std::this_thread::sleep_for(100ms);
  ::kill(client.pid(), SIGCONT);
  // Round 2: the same answers, paced, so they all fit.
  ASSERT_EQ(swarm.awaitRequests(kDevices, 20s), kDevices);
  std::this_thread::sleep_for(500ms);
  for (std::size_t i = 0; i < kDevices; ++i) {
    swarm.answer(i, answerOf(i));
    std::this_thread::sleep_for(1ms);
  }

  ASSERT_EQ(client.waitForExit(30s), 0) << client.err();
  std::smatch said;
  const std::string err = client.err();
  ASSERT_TRUE(std::regex_match(err, said,
                               std::regex("discover: round 1: the kernel dropped ([0-9]+) "
                                          "datagrams, the receive buffer \\(131072 bytes\\) was "
                                          "full; asking again\n")))
      << err;
  const std::size_t dropped = std::stoul(said[1]);
  EXPECT_GT(dropped, 0u);
  // Every device is listed; those whose answer got through in round 1 were
  // seen twice, and every answer of round 1 either got through or was counted.
  const auto rows = rowsOf(client.out());
  ASSERT_EQ(rows.size(), kDevices);
  std::size_t seenTwice = 0;
  for (const auto& [address, cells] : rows) {
    ASSERT_TRUE(cells.count("seen")) << address;
    const std::string& seen = cells.at("seen");
    EXPECT_TRUE(seen == "1" || seen == "2") << address << " seen " << seen;
    seenTwice += seen == "2" ? 1 : 0;
  }
  EXPECT_EQ(seenTwice + dropped, kDevices);
}

// One event line of `discover -watch -json`, its members of interest.
struct WatchEventLine {
  std::string event;
  std::string mac;
  std::string ips;  // the JSON arrays as written
  std::string addresses;
  std::string via;  // empty when the line has none
};

std::vector<WatchEventLine> watchEventsOf(const std::string& out) {
  // Every line one object: the event, its time in UTC to the millisecond,
  // then the members of a device as in -json's array.
  static const std::regex kLine(
      "\\{\"event\":\"(appeared|changed|gone)\","
      "\"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z\","
      "\"address\":\"[^\"]+\",\"addresses\":(\\[[^\\]]+\\]),\"mac\":\"([^\"]*)\","
      "\"ips\":(\\[[^\\]]*\\]),\"ms\":[0-9]+(,\"via\":(\\[[^\\]]*\\]))?.*\\}");
  std::vector<WatchEventLine> events;
  for (const std::string& line : linesOf(out)) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, kLine)) << line;
    events.push_back({match[1], match[3], match[4], match[2], match[6]});
  }
  return events;
}

TEST_F(DiscoverTest, WatchReportsDevicesAsTheyAppearChangeAndGo) {
  addResponder("00:09", "9");   // its service will stop
  addResponder("00:10", "10");  // will gain an address

  DiscoverClient client(
      *cli, {"-watch", "-json", "-interval", "2s", "-timeout", "1.5s", "-gone-after", "2"});
  ASSERT_TRUE(client.waitForStdout("02:00:00:00:00:10", 15s)) << client.out() << client.err();
  std::vector<WatchEventLine> events = watchEventsOf(client.out());
  ASSERT_EQ(events.size(), 2u) << client.out();
  // Each heard over both families on the client's one link.
  EXPECT_EQ(events[0].event + " " + events[0].mac + " " + events[0].addresses + " " + events[0].via,
            "appeared 02:00:00:00:00:09 [\"192.0.2.9\",\"fe80::9%cli0\"] [\"cli0\"]");
  EXPECT_EQ(events[1].event + " " + events[1].mac + " " + events[1].addresses + " " + events[1].via,
            "appeared 02:00:00:00:00:10 [\"192.0.2.10\",\"fe80::10%cli0\"] [\"cli0\"]");

  responders[0].service.reset();
  responders[1].host->ip({"addr", "add", "198.51.100.10/24", "dev", "eth0"});
  addResponder("01:00", "100");
  ASSERT_TRUE(client.waitForStdout("\"gone\"", 20s)) << client.out() << client.err();
  // A round more, so that nothing else comes late.
  std::this_thread::sleep_for(2500ms);
  const Clock::time_point stop = Clock::now();
  ::kill(client.pid(), SIGINT);
  ASSERT_EQ(client.waitForExit(10s), 0) << client.err();
  const auto stopped = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop);
  std::printf("discover -watch ended %lld ms after SIGINT\n",
              static_cast<long long>(stopped.count()));
  EXPECT_EQ(client.err(), "");

  // Each change once, whatever their order: a device's IPv4 list changed, not
  // gone and appeared again.
  events = watchEventsOf(client.out());
  std::multiset<std::string> later;
  for (std::size_t i = 2; i < events.size(); ++i) {
    later.insert(events[i].event + " " + events[i].mac + " " + events[i].ips);
  }
  EXPECT_EQ(later, (std::multiset<std::string>{
                       "appeared 02:00:00:00:01:00 [\"192.0.2.100\"]",
                       "changed 02:00:00:00:00:10 [\"192.0.2.10\",\"198.51.100.10\"]",
                       "gone 02:00:00:00:00:09 [\"192.0.2.9\"]"}))
      << client.out();
}

// A device renumbered (a new lease) is one change, which says what it was:
// the record drops the address the device no longer has at once, and no
// second change follows when the old address would have aged out.
TEST_F(DiscoverTest, ARenumberedDeviceIsOneChangeThatSaysWhatItWas) {
  Responder& box = addResponder("00:21", "21");
  DiscoverClient client(
      *cli, {"-watch", "-json", "-interval", "1s", "-timeout", "1s", "-gone-after", "2"});
  ASSERT_TRUE(client.waitForStdout("\"appeared\"", 15s)) << client.out() << client.err();
  box.host->ip({"addr", "del", "192.0.2.21/24", "dev", "eth0"});
  box.host->ip({"addr", "add", "192.0.2.31/24", "dev", "eth0"});
  ASSERT_TRUE(client.waitForStdout("\"changed\"", 15s)) << client.out() << client.err();
  // Rounds enough for the old address to have aged out twice over.
  std::this_thread::sleep_for(5s);
  ::kill(client.pid(), SIGINT);
  ASSERT_EQ(client.waitForExit(10s), 0) << client.err();
  EXPECT_EQ(client.err(), "");

  const std::vector<std::string> lines = linesOf(client.out());
  ASSERT_EQ(lines.size(), 2u) << client.out();
  EXPECT_NE(lines[0].find(R"("event":"appeared")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("address":"192.0.2.21","addresses":["192.0.2.21","fe80::21%cli0"])"),
            std::string::npos)
      << lines[0];
  const std::regex changed(
      R"(\{"event":"changed","time":"[^"]+","address":"192\.0\.2\.31",)"
      R"("addresses":\["192\.0\.2\.31","fe80::21%cli0"\],"mac":"02:00:00:00:00:21",)"
      R"("ips":\["192\.0\.2\.31"\],"ms":[0-9]+,"via":\["cli0"\],)"
      R"("before":\{"address":"192\.0\.2\.21","addresses":\["192\.0\.2\.21","fe80::21%cli0"\],)"
      R"("ips":\["192\.0\.2\.21"\]\}\})");
  EXPECT_TRUE(std::regex_match(lines[1], changed)) << lines[1];
}

// A list or an event line that cannot be written ends the run with a line
// on standard error and status 4: to a full disk (/dev/full), and to a
// standard output that was closed (a socket must not take its place).
TEST_F(DiscoverTest, AFailedWriteOfTheOutputEndsTheRunWithStatusFour) {
  addResponder("00:09", "9");
  const std::string noSpace =
      "discover: cannot write to standard output: no space left on device\n";
  const struct {
    std::vector<std::string> args;
    DiscoverStart start;
    std::string err;
  } cases[] = {
      {{"-json"}, {.stdoutPath = "/dev/full"}, noSpace},
      {{}, {.stdoutPath = "/dev/full"}, noSpace},
      {{"-json"},
       {.closed = {1}},
       "discover: cannot write to standard output: bad file descriptor\n"},
      {{"-watch", "-json", "-interval", "1h"}, {.stdoutPath = "/dev/full"}, noSpace},
      {{"-watch", "-interval", "1h"},
       {.closed = {1}},
       "discover: cannot write to standard output: bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.start.stdoutPath);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-timeout", "1s"});
    DiscoverClient client(*cli, args, c.start);
    ASSERT_EQ(client.waitForExit(), 4) << client.err();
    EXPECT_EQ(client.err(), c.err);
  }
}

// A watch whose reader goes away ends by SIGPIPE at its next line, even when
// its parent left SIGPIPE ignored (`discover -watch -json | head -c 100`).
TEST_F(DiscoverTest, AWatchWhoseReaderIsGoneEndsByBrokenPipe) {
  addResponder("00:09", "9");
  DiscoverClient client(
      *cli, {"-watch", "-json", "-interval", "1s", "-timeout", "1s", "-gone-after", "1"},
      {.brokenPipeIgnored = true});
  ASSERT_TRUE(client.waitForStdoutLength(100, 15s)) << client.out() << client.err();
  client.closeStdoutReader();
  // The device goes; the line that says so meets the pipe without a reader.
  responders[0].service.reset();
  EXPECT_EQ(client.waitForExit(15s), 128 + SIGPIPE) << client.err();
}

// A watch whose standard output is a full pipe that nobody reads ends on
// SIGTERM or SIGINT, with status 0, though its events cannot be written.
TEST_F(DiscoverTest, AWatchBlockedOnAFullPipeStopsWhenAsked) {
  addResponder("00:09", "9");
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const TempPath fifo("discover-full-pipe");
    ASSERT_EQ(::mkfifo(fifo.path().c_str(), 0600), 0);
    // Held open for reading, so that the client can open it, and never read;
    // one page of room, filled before the client starts.
    const platform::FileDescriptor held(::open(fifo.path().c_str(), O_RDWR | O_NONBLOCK));
    ASSERT_TRUE(held.valid());
    ::fcntl(held.get(), F_SETPIPE_SZ, 4096);
    const std::string filler(4096, 'f');
    std::size_t filled = 0;
    for (ssize_t n;
         filled < 1 << 20 && (n = ::write(held.get(), filler.data(), filler.size())) > 0;) {
      filled += static_cast<std::size_t>(n);
    }
    ASSERT_GT(filled, 0u);

    const std::size_t requestsBefore = countOf(responders[0].service->out(), kRequest);
    DiscoverClient client(*cli, {"-watch", "-json", "-interval", "1h", "-timeout", "1s"},
                          {.stdoutPath = fifo.path()});
    // The device was asked; a second after that, its event is due and the
    // client is writing it.
    for (auto deadline = Clock::now() + 10s;
         Clock::now() < deadline &&
         countOf(responders[0].service->out(), kRequest) <= requestsBefore;) {
      responders[0].service->drain(100ms);
    }
    ASSERT_GT(countOf(responders[0].service->out(), kRequest), requestsBefore);
    std::this_thread::sleep_for(1500ms);
    const Clock::time_point stop = Clock::now();
    ::kill(client.pid(), signal);
    ASSERT_EQ(client.waitForExit(10s), 0) << client.err();
    const auto stopped = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop);
    std::printf("discover -watch on a full pipe ended %lld ms after signal %d\n",
                static_cast<long long>(stopped.count()), signal);
    EXPECT_EQ(client.err(), "");
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A sanitized program's memory holds the sanitizer's own as well.
#ifdef DISCOVERYD_SANITIZED
constexpr bool kMemoryIsTheProgramsOwn = false;
#else
constexpr bool kMemoryIsTheProgramsOwn = true;
#endif

// Answers of nearly 64 KiB whose IPv4 lists overlap: each device claims some
// 4,800 addresses, most of them claimed by hundreds of others too. The notes
// and the output grow with the devices, not with the claims.
TEST_F(DiscoverSwarmTest, LargeOverlappingAnswersStayWithinBoundedMemory) {
  constexpr std::size_t kDevices = 400;
  constexpr std::size_t kMaxAnswer = 65'000;
  constexpr long kMaxPeakKiB = 160 * 1024;
  constexpr std::size_t kMaxJson = std::size_t{64} << 20;
  Swarm swarm(*srv, "srv0", kDevices);
  auto answerOfDevice = [](std::size_t member) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02zx:%02zx", (member + 1) >> 8 & 0xff,
                  (member + 1) & 0xff);
    std::string answer = "zozoVud mac: " + std::string(mac) + ",  ip: ";
    for (std::size_t n = member * 12;; ++n) {
      const std::string ip = "198." + std::to_string(18 + n / 65536) + "." +
                             std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
      if (answer.size() + ip.size() + 3 > kMaxAnswer) {
        break;
      }
      answer += (answer.ends_with(" ") ? "" : ",") + ip;
    }
    return answer + "\r\n";
  };
  // Room for every answer at once (a datagram of 45 fragments takes about
  // twice its size in the buffer), and time to send them on a busy machine.
  // Made before the run, so that sending them takes little time.
  std::vector<std::string> answers;
  for (std::size_t i = 0; i < kDevices; ++i) {
    answers.push_back(answerOfDevice(i));
  }
  DiscoverClient client(*cli, {"-json", "-timeout", "8s", "-buffer", "128MiB", "-rate", "1000000",
                               "2001:db8:1::/119"});
  ASSERT_EQ(swarm.awaitRequests(kDevices, 20s), kDevices);
  std::this_thread::sleep_for(500ms);
  const auto sending = Clock::now();
  for (std::size_t i = 0; i < kDevices; ++i) {
    swarm.answer(i, answers[i]);
  }
  std::printf("answers sent in %lld ms\n", static_cast<long long>((Clock::now() - sending) / 1ms));

  ASSERT_EQ(client.waitForExit(60s), 0) << client.err();
  EXPECT_EQ(client.err(), "");
  const std::string& json = client.out();
  EXPECT_LE(json.size(), kMaxJson);
  for (std::size_t i = 0; i < kDevices; ++i) {
    EXPECT_NE(json.find("{\"address\":\"" + Swarm::address(i) + "\""), std::string::npos)
        << Swarm::address(i);
  }
  EXPECT_EQ(countOf(json, "{\"address\":"), kDevices);
  EXPECT_EQ(countOf(json, " of its IPv4 addresses are claimed by other devices too, such as "),
            kDevices);
  // Under a launcher the emulator's memory would be measured.
  if (launcher().empty()) {
    ASSERT_TRUE(client.peakResidentKiB());
    if (kMemoryIsTheProgramsOwn) {
      EXPECT_LE(*client.peakResidentKiB(), kMaxPeakKiB);
    }
    std::printf("discover: %zu answers, JSON %zu bytes, peak resident %ld KiB\n", kDevices,
                json.size(), *client.peakResidentKiB());
  }
}

}  // namespace
}  // namespace e2e
