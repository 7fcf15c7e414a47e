// The discovery client against real responders: a client host and several
// service hosts, each a network namespace, joined by a bridge in a further
// namespace as if they shared one Ethernet segment.

#include <netinet/in.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/discover_client.h"
#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr std::string_view kRequest = "Tesmivar seek";

// The answer times (the number ending each line of a table or each JSON
// object) become "N", so the rest can be compared exactly.
std::string withoutTimes(const std::string& text, std::vector<int>* times = nullptr) {
  static const std::regex kTime("([0-9]+)(\n|\\},?\n)");
  if (times != nullptr) {
    for (std::sregex_iterator it(text.begin(), text.end(), kTime), end; it != end; ++it) {
      times->push_back(std::stoi((*it)[1]));
    }
  }
  return std::regex_replace(text, kTime, "N$2");
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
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

TEST_F(DiscoverTest, BroadcastFindsEveryResponderOnceInAddressOrder) {
  // With a default route the limited broadcast leaves as well, so every
  // responder is asked, and answers, twice.
  cli->ip({"route", "add", "default", "dev", "cli0"});
  addThreeResponders();

  DiscoverClient client(*cli, {"-timeout", "3s"});
  ASSERT_EQ(client.waitForExit(), 0) << client.err();
  EXPECT_EQ(client.err(), "");
  std::vector<int> times;
  EXPECT_EQ(withoutTimes(client.out(), &times),
            "ADDRESS      MAC                IPV4         MS\n"
            "192.0.2.9    02:00:00:00:00:09  192.0.2.9    N\n"
            "192.0.2.10   02:00:00:00:00:10  192.0.2.10   N\n"
            "192.0.2.100  02:00:00:00:01:00  192.0.2.100  N\n");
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

  DiscoverClient client(*cli, {"-json", "-timeout", "3s", "fe80::100%cli0", "192.0.2.10"});
  ASSERT_EQ(client.waitForExit(), 0) << client.err();
  EXPECT_EQ(client.err(), "");
  EXPECT_EQ(withoutTimes(client.out()),
            "[\n"
            "  {\"address\":\"192.0.2.10\",\"mac\":\"02:00:00:00:00:10\","
            "\"ips\":[\"192.0.2.10\"],\"ms\":N},\n"
            "  {\"address\":\"fe80::100%cli0\",\"mac\":\"02:00:00:00:01:00\","
            "\"ips\":[\"192.0.2.100\"],\"ms\":N}\n"
            "]\n");
  responders[0].service->drain(100ms);
  EXPECT_EQ(responders[0].service->out(), banner(9981));
}

TEST_F(DiscoverTest, PortOptionMovesTheRequests) {
  addResponder("00:09", "9", {"-port", "9990"}, 9990);
  addResponder("00:10", "10");

  DiscoverClient client(*cli, {"-port", "9990", "-timeout", "2s"});
  ASSERT_EQ(client.waitForExit(), 0) << client.err();
  EXPECT_EQ(withoutTimes(client.out()),
            "ADDRESS    MAC                IPV4       MS\n"
            "192.0.2.9  02:00:00:00:00:09  192.0.2.9  N\n");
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
    EXPECT_EQ(client.err(), "discover: no answer within 800 ms\n");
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
      {"192.0.2.26", std::string(1000, 'A'), "\"" + std::string(256, 'A') + "...\""},
  };
  for (const Case& c : cases) {
    fake.ip({"addr", "add", c.from + "/24", "dev", "eth0"});
  }
  Socket requests(fake, AF_INET);
  requests.bindTo("0.0.0.0", 9981);

  DiscoverClient client(*cli, {"-timeout", "2s"});
  const auto request = requests.receive(10s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->bytes, kRequest);
  for (const Case& c : cases) {
    Socket answer(fake, AF_INET);
    answer.bindTo(c.from, 0);
    answer.sendTo(request->fromAddress, 9982, c.bytes);
  }

  // Malformed answers are shown, but no device is found.
  ASSERT_EQ(client.waitForExit(), 1) << client.err();
  EXPECT_EQ(client.err(), "discover: no well-formed answer within 2000 ms\n");
  const std::vector<std::string> lines = linesOf(client.out());
  ASSERT_EQ(lines.size(), std::size(cases) + 1) << client.out();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& line = lines[i + 1];
    SCOPED_TRACE(line);
    EXPECT_EQ(line.substr(0, cases[i].from.size() + 1), cases[i].from + " ");
    EXPECT_NE(line.find(" malformed "), std::string::npos);
    EXPECT_NE(line.find(" " + cases[i].shown + " "), std::string::npos);
  }
}

TEST_F(DiscoverTest, FailuresBeforeAskingAreExplained) {
  Netns alone;  // only a loopback interface
  Socket blocker(*cli, AF_INET);
  blocker.bindTo("0.0.0.0", 9982);
  struct Case {
    const Netns* ns;
    std::vector<std::string> args;
    int status;
    std::string errStart;
  };
  const Case cases[] = {
      {&*cli, {}, 1, "discover: cannot listen on UDP port 9982: address already in use\n"},
      {&alone, {}, 1, "discover: no network interface can broadcast\n"},
      {&alone, {"-h"}, 0, "Usage of "},
      {&alone, {"-nope"}, 2, "flag provided but not defined: -nope\n"},
      {&alone, {"-timeout"}, 2, "flag needs an argument: -timeout\n"},
      {&alone, {"-timeout", "soon"}, 2, "discover: invalid -timeout value \"soon\""},
      {&alone, {"-port=99999"}, 2, "discover: invalid -port value \"99999\""},
      {&alone, {"--json=yes"}, 2, "discover: invalid -json value \"yes\""},
      {&alone, {"--", "fe80::1%nosuch"}, 2, "discover: cannot use host \"fe80::1%nosuch\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    DiscoverClient client(*c.ns, c.args);
    ASSERT_EQ(client.waitForExit(), c.status) << client.err();
    EXPECT_EQ(client.out(), "");
    EXPECT_EQ(client.err().substr(0, c.errStart.size()), c.errStart) << client.err();
  }
}

}  // namespace
}  // namespace e2e
