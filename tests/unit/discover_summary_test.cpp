/*
 * Checks the closing text and exit status of a discover run. Both are computed from a RunFacts
 * record that each case copies from quiet() and then adjusts. A table of cases runs
 * closingMessages and exitStatus over every entry, and roundDropMessage, the report for one
 * round's drops, follows. Later tests cover silentHostMessages, which names single hosts that
 * never answered, and portHolderText.
 */
#include "discover/views/summary.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/interface_flags.h"

namespace discover {
namespace {

using std::chrono::milliseconds;

// Baseline for every case. No-answer messages quote the 1500 ms timeout. Drop advice quotes 212992
// as the current limit and the first buffer value, 8388608, as the target. A true third buffer
// value turns that advice into -buffer.
RunFacts quiet() {
  RunFacts facts;
  facts.timeout = milliseconds(1500);
  facts.buffer = {8 << 20, 16 << 20, true};
  facts.bufferLimit = 212992;
  return facts;
}

TEST(DiscoverSummary, SaysWhatWasLeftOutLostOrMissing) {
  struct Case {
    std::string name;
    RunFacts facts;
    std::string messages;
    int status;
  };
  // Expected statuses: 0 when something answered and nothing was lost, 1 when nothing usable
  // answered, and 3 when the list may be incomplete. Malformed answers that were not listed alone
  // still leave 0.
  std::vector<Case> cases;
  {
    RunFacts facts = quiet();
    facts.devices = 3;
    cases.push_back({"all well", facts, "", 0});
  }
  {
    RunFacts facts = quiet();
    cases.push_back({"nobody", facts, "discover: no answer within 1500 ms\n", 1});
    // Case holds RunFacts by value, so changing facts after push_back leaves the case already
    // pushed untouched. Once rounds is set, the message counts the rounds.
    facts.rounds = 3;
    cases.push_back({"nobody in rounds", facts, "discover: no answer in 3 rounds of 1500 ms\n", 1});
  }
  {
    RunFacts facts = quiet();
    facts.malformed = 2;
    facts.unexpected = 1500;
    // Only the unexpected answers are counted in the text, not the 2 malformed ones, and the
    // no-answer line then reads "no well-formed answer".
    cases.push_back({"only junk", facts,
                     "discover: unexpected answers left out: 1500 (sooner than 450 ms after a "
                     "request to their sender, or with none)\n"
                     "discover: no well-formed answer within 1500 ms\n",
                     1});
  }
  {
    RunFacts facts = quiet();
    facts.devices = 1;
    facts.malformed = 1024;
    facts.malformedNotKept = 76;
    cases.push_back({"too much junk", facts,
                     "discover: malformed answers not listed: 76 (more than 1024 senders)\n", 0});
  }
  {
    RunFacts facts = quiet();
    facts.devices = 1'000'000;
    facts.devicesNotKept = 5;
    // Lost devices make the status 3 even though a million were kept. The sender and byte limits
    // in the text come from closingMessages, not from facts.
    cases.push_back({"too many devices", facts,
                     "discover: answers not kept: 5 (more than 1000000 senders or 268435456 "
                     "bytes); the list is incomplete\n",
                     3});
  }
  {
    RunFacts facts = quiet();
    facts.devices = 400;
    facts.lastRoundDrops = 1717;
    facts.buffer = {8 << 20, 425984, false};
    cases.push_back({"dropped, limited", facts,
                     "discover: the list may be incomplete: the kernel dropped 1717 datagrams in "
                     "the last round; raise net.core.rmem_max (now 212992) to 8388608 or run as "
                     "root\n",
                     3});
    facts.devices = 0;
    facts.bufferLimit.reset();
    // Without a known limit the "(now ...)" part drops out. With no device at all, only the drop
    // line is told and no no-answer line.
    cases.push_back({"dropped, nothing kept", facts,
                     "discover: the list may be incomplete: the kernel dropped 1717 datagrams in "
                     "the last round; raise net.core.rmem_max to 8388608 or run as root\n",
                     3});
    facts.buffer = {8 << 20, 16 << 20, true};
    cases.push_back({"dropped, forced", facts,
                     "discover: the list may be incomplete: the kernel dropped 1717 datagrams in "
                     "the last round; ask for a larger receive buffer with -buffer\n",
                     3});
  }
  {
    RunFacts facts = quiet();
    facts.interrupted = true;
    // Interruption alone gives status 3, whether or not anything answered.
    cases.push_back(
        {"interrupted, nobody", facts, "discover: interrupted: the list may be incomplete\n", 3});
    facts.devices = 2;
    cases.push_back(
        {"interrupted", facts, "discover: interrupted: the list may be incomplete\n", 3});
    facts.lastRoundDrops = 9;
    facts.buffer = {8 << 20, 16 << 20, true};
    cases.push_back({"interrupted after drops", facts,
                     "discover: the list may be incomplete: the kernel dropped 9 datagrams in the "
                     "last round; ask for a larger receive buffer with -buffer\n"
                     "discover: interrupted: the list may be incomplete\n",
                     3});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(closingMessages(c.facts), c.messages);
    EXPECT_EQ(exitStatus(c.facts), c.status);
  }
  // The arguments are the round, the count dropped, the buffer values and whether another round
  // follows. The second buffer value is the one reported, only a true flag adds "asking again",
  // and a count of 1 is named in the singular.
  EXPECT_EQ(roundDropMessage(2, 300, {8 << 20, 425984, false}, true),
            "discover: round 2: the kernel dropped 300 datagrams, the receive buffer (425984 "
            "bytes) was full; asking again\n");
  EXPECT_EQ(roundDropMessage(1, 1, {8 << 20, 425984, false}, false),
            "discover: round 1: the kernel dropped 1 datagram, the receive buffer (425984 bytes) "
            "was full\n");
}

}  // namespace
}  // namespace discover

namespace discover {
namespace {

TEST(DiscoverSummary, NamesTheHostsNamedThatGaveNoAnswer) {
  const platform::IpAddress quiet = platform::ipv4Address(192, 0, 2, 99);
  const platform::IpAddress heard = platform::ipv4Address(192, 0, 2, 10);
  std::array<std::uint8_t, 16> linkLocal{0xfe, 0x80};
  linkLocal[15] = 1;
  const Network named[] = {
      singleHost(quiet),
      singleHost(heard),
      // A network is no host: its silent addresses are not listed.
      {platform::ipv4Address(198, 51, 100, 0), 24},
      singleHost(quiet),  // named twice, told once
      // The same address on two links: the one that answered is heard.
      singleHost(platform::ipv6Address(linkLocal, 2)),
      singleHost(platform::ipv6Address(linkLocal, 3)),
  };
  const platform::IpAddress answered[] = {heard, platform::ipv6Address(linkLocal, 2)};
  // Silent hosts come in the order named, a duplicate once and the network not at all. fe80::1 on
  // scope 3 stays silent even though its scope-2 copy answered, so addresses are matched together
  // with their zone.
  EXPECT_EQ(silentHostMessages(named, answered, {}),
            "discover: no answer from 192.0.2.99\n"
            "discover: no answer from " +
                platform::ipText(platform::ipv6Address(linkLocal, 3)) + "\n");
  EXPECT_NE(silentHostMessages(named, {}, {}).find("no answer from 192.0.2.10\n"),
            std::string::npos);

  // Addresses that stand for many hosts: their answers come from others.
  std::array<std::uint8_t, 16> allNodes{0xff, 0x02};
  allNodes[15] = 1;
  Interface eth0;
  eth0.index = 2;
  eth0.name = "eth0";
  eth0.flags = IFF_UP | IFF_BROADCAST;
  eth0.ipv4.push_back({.flags = eth0.flags,
                       .address = platform::ipv4Address(198, 51, 100, 1),
                       .prefixLength = 24,
                       .broadcast = std::nullopt,
                       .index = 2});
  const Interface interfaces[] = {eth0};
  const Network many[] = {
      singleHost(platform::ipv6Address(allNodes, 2)),
      singleHost(platform::ipv4Address(224, 0, 0, 1)),
      singleHost(platform::ipv4Address(255, 255, 255, 255)),
      singleHost(platform::ipv4Address(198, 51, 100, 255)),
      singleHost(platform::ipv4Address(198, 51, 100, 254)),
  };
  EXPECT_EQ(silentHostMessages(many, {}, interfaces), "discover: no answer from 198.51.100.254\n");
}

// No holder gives no text, and a user id alone names the user. Processes are joined with "and",
// and a control byte in a process name is shown escaped.
TEST(DiscoverSummary, NamesWhatHoldsATakenPort) {
  EXPECT_EQ(portHolderText({}), "");
  EXPECT_EQ(portHolderText({{}, 1000}), ", held by a process of user 1000");
  EXPECT_EQ(portHolderText({{{4242, "discover"}}, 0}), ", held by discover (pid 4242)");
  EXPECT_EQ(portHolderText({{{7, "a"}, {9, "b\x1b[2J"}}, 0}),
            ", held by a (pid 7) and b\\x1b[2J (pid 9)");
}

}  // namespace
}  // namespace discover
