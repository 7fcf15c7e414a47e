/*
 * Checks network arithmetic and the request log. splitTarget and makeNetwork turn typed text into
 * a Network with host bits cleared and a size limit, and hostCount, hostAt and hostIndex map
 * between host numbers and addresses. classify then asks a RequestLog whether an incoming answer
 * follows a request that reached its sender. Requests are noted by network and host index, or by
 * link for broadcasts and multicasts, each with a send time and a round. Only the latest request
 * reaching a sender counts, and only once 450 ms have passed since it.
 */
#include "discover/asking/network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discover/hearing/request_log.h"

namespace discover {
namespace {

using platform::IpAddress;

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return platform::ipv4Address(a, b, c, d);
}

// Builds 2001:db8::xxyy from the last two bytes, or fe80::xxyy when scope is non-zero, because
// assigning {0xfe, 0x80} zeroes the remaining bytes; v6(0, 1, 2) is fe80::1%2.
IpAddress v6(std::uint8_t byte14, std::uint8_t byte15, std::uint32_t scope = 0) {
  std::array<std::uint8_t, 16> bytes{0x20, 0x01, 0x0d, 0xb8};
  if (scope != 0) {
    bytes = {0xfe, 0x80};
  }
  bytes[14] = byte14;
  bytes[15] = byte15;
  return platform::ipv6Address(bytes, scope);
}

// The split is at the last slash, so "a/b/" has the address "a/b" and a prefix that is present but
// empty.
TEST(DiscoverNetwork, SplitsAtTheLastSlash) {
  EXPECT_EQ(splitTarget("192.0.2.7").address, "192.0.2.7");
  EXPECT_FALSE(splitTarget("192.0.2.7").prefix);
  EXPECT_EQ(splitTarget("fe80::%eth0/120").address, "fe80::%eth0");
  EXPECT_EQ(splitTarget("fe80::%eth0/120").prefix, "120");
  EXPECT_EQ(splitTarget("a/b/").prefix, "");
}

TEST(DiscoverNetwork, AcceptsNetworksUpToTheLimitAndClearsHostBits) {
  const struct {
    IpAddress ip;
    bool writtenAsIpv6;
    std::string prefix;
    std::string network;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {v4(10, 20, 3, 200), false, "22", "10.20.0.0/22", ""},
      {v4(192, 0, 2, 7), false, "32", "192.0.2.7/32", ""},
      {v4(192, 0, 2, 7), false, "16", "192.0.0.0/16", ""},
      {v6(0x12, 0x34), true, "120", "2001:db8::1200/120", ""},
      {v6(0x12, 0x34), true, "112", "2001:db8::/112", ""},
      {v6(0, 1, 2), true, "124", "fe80::%2/124", ""},
      // ::ffff:192.0.2.7/120 is written as IPv6 but held as IPv4.
      {v4(192, 0, 2, 7), true, "120", "192.0.2.0/24", ""},
      {v4(10, 0, 0, 0), false, "15", "",
       "larger than /16 (65536 addresses); name smaller networks"},
      {v4(10, 0, 0, 0), false, "0", "", "larger than /16 (65536 addresses); name smaller networks"},
      {v6(0, 0), true, "111", "", "larger than /112 (65536 addresses); name smaller networks"},
      {v4(10, 0, 0, 0), true, "111", "",
       "larger than /112 (65536 addresses); name smaller networks"},
      {v4(10, 0, 0, 0), true, "95", "",
       "an IPv4-mapped network needs a prefix length of 96 to 128"},
      {v4(10, 0, 0, 0), false, "33", "", "the prefix length must be 0 to 32"},
      {v6(0, 0), true, "129", "", "the prefix length must be 0 to 128"},
      {v4(10, 0, 0, 0), false, "", "", "the prefix length must be 0 to 32"},
      {v4(10, 0, 0, 0), false, "+24", "", "the prefix length must be 0 to 32"},
      {v4(10, 0, 0, 0), false, "-2", "", "the prefix length must be 0 to 32"},
      {v6(0, 0), true, "-1", "", "the prefix length must be 0 to 128"},
      {v6(0, 0), true, "-0", "", "the prefix length must be 0 to 128"},
      {v4(10, 0, 0, 0), false, "024", "", "the prefix length must be 0 to 32"},
      {v4(10, 0, 0, 0), false, "24 ", "", "the prefix length must be 0 to 32"},
      {v6(0, 0), true, "0120", "", "the prefix length must be 0 to 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ipText(c.ip) + "/" + c.prefix);
    const NetworkResult result = makeNetwork(c.ip, c.writtenAsIpv6, c.prefix);
    // An empty expected network marks a case that must fail with exactly that message.
    if (c.network.empty()) {
      EXPECT_FALSE(result.network);
      EXPECT_EQ(result.error, c.error);
    } else {
      ASSERT_TRUE(result.network) << result.error;
      EXPECT_EQ(networkText(*result.network), c.network);
    }
  }
}

std::vector<std::string> hostsOf(const Network& network) {
  std::vector<std::string> hosts;
  for (std::uint32_t i = 0; i < hostCount(network); ++i) {
    hosts.push_back(platform::ipText(hostAt(network, i)));
  }
  return hosts;
}

TEST(DiscoverNetwork, IPv4NetworksSkipTheirNetworkAndBroadcastAddresses) {
  using Hosts = std::vector<std::string>;
  EXPECT_EQ(hostsOf({v4(192, 0, 2, 0), 30}), (Hosts{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(hostsOf({v4(192, 0, 2, 4), 31}), (Hosts{"192.0.2.4", "192.0.2.5"}));
  EXPECT_EQ(hostsOf(singleHost(v4(192, 0, 2, 9))), (Hosts{"192.0.2.9"}));
  EXPECT_EQ(hostsOf({v6(0, 0x10), 126}),
            (Hosts{"2001:db8::10", "2001:db8::11", "2001:db8::12", "2001:db8::13"}));
  EXPECT_EQ(hostsOf(singleHost(v6(0, 1, 3))), (Hosts{"fe80::1%3"}));

  const Network wide{v4(10, 20, 0, 0), 16};
  ASSERT_EQ(hostCount(wide), 65534u);
  EXPECT_EQ(platform::ipText(hostAt(wide, 0)), "10.20.0.1");
  EXPECT_EQ(platform::ipText(hostAt(wide, 255)), "10.20.1.0");
  EXPECT_EQ(platform::ipText(hostAt(wide, 65533)), "10.20.255.254");
  EXPECT_EQ(hostCount({v6(0, 0), 112}), 65536u);
  EXPECT_EQ(platform::ipText(hostAt({v6(0, 0), 112}, 65535)), "2001:db8::ffff");
}

// hostIndex returns nothing for another family, another link, an address outside the network or an
// IPv4 network or broadcast address, and each index found must map back to the same address
// through hostAt.
TEST(DiscoverNetwork, FindsTheHostIndexOfAnAddress) {
  const Network net24{v4(192, 0, 2, 0), 24};
  const Network net31{v4(192, 0, 2, 4), 31};
  const Network linkLocal{v6(0, 0, 2), 120};
  const Network global{v6(0, 0), 120};
  const struct {
    Network network;
    IpAddress ip;
    std::optional<std::uint32_t> index;
  } cases[] = {
      {net24, v4(192, 0, 2, 1), 0},
      {net24, v4(192, 0, 2, 254), 253},
      {net24, v4(192, 0, 2, 0), std::nullopt},    // the network's own address
      {net24, v4(192, 0, 2, 255), std::nullopt},  // its broadcast address
      {net24, v4(192, 0, 3, 1), std::nullopt},
      {net24, v6(2, 1), std::nullopt},
      {net31, v4(192, 0, 2, 4), 0},
      {net31, v4(192, 0, 2, 5), 1},
      {net31, v4(192, 0, 2, 6), std::nullopt},
      {linkLocal, v6(0, 0x21, 2), 0x21},
      {linkLocal, v6(0, 0x21, 3), std::nullopt},  // the same address on another link
      {global, v6(0, 0), 0},
      {global, v6(0, 0xff), 0xff},
      {global, v6(1, 0), std::nullopt},
      {singleHost(v4(198, 51, 100, 7)), v4(198, 51, 100, 7), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(networkText(c.network) + " " + platform::ipText(c.ip));
    EXPECT_EQ(hostIndex(c.network, c.ip), c.index);
    if (c.index) {
      EXPECT_EQ(platform::ipText(hostAt(c.network, *c.index)), platform::ipText(c.ip));
    }
  }
}

TEST(DiscoverRequestLog, AnAnswerNeedsARequestToItsSenderLongEnoughBefore) {
  using std::chrono::milliseconds;
  RequestLog log({singleHost(v6(0, 9)), Network{v4(192, 0, 2, 0), 28}});
  auto at = [](int ms) { return Instant(milliseconds(ms)); };

  // Nothing asked yet: nobody can answer.
  EXPECT_FALSE(classify(log, v4(192, 0, 2, 1), 2, at(5000)).expected);

  log.noteSent(1, 0, {at(100), 1});  // 192.0.2.1
  log.noteSent(0, 0, {at(110), 1});  // 2001:db8::9
  // The request at 100 ms can be answered from 550 ms on, and the one at 110 ms from 560 ms.
  const struct {
    IpAddress sender;
    int arrival;
    bool expected;
    int requestAt;
  } round1[] = {
      {v4(192, 0, 2, 1), 549, false, 0},  // sooner than 450 ms
      {v4(192, 0, 2, 1), 550, true, 100},   {v6(0, 9), 559, false, 0}, {v6(0, 9), 600, true, 110},
      {v4(192, 0, 2, 2), 900, false, 0},   // in the network, but not asked yet
      {v4(192, 0, 2, 15), 900, false, 0},  // the network's broadcast address
      {v4(198, 51, 100, 1), 900, false, 0},
  };
  for (const auto& c : round1) {
    SCOPED_TRACE(platform::ipText(c.sender) + " at " + std::to_string(c.arrival));
    const Verdict verdict = classify(log, c.sender, 2, at(c.arrival));
    EXPECT_EQ(verdict.expected, c.expected);
    if (c.expected) {
      EXPECT_EQ(verdict.cause.sentAt, at(c.requestAt));
      EXPECT_EQ(verdict.cause.round, 1u);
    }
  }

  // A broadcast that left by link 2 reaches any IPv4 sender on that link, but
  // no IPv6 one and nobody on another link (or on a link not known); a host
  // asked by its address answers by whatever link. The latest request is the
  // one that counts.
  log.noteBroadcast(2, {at(1000), 2});
  const struct {
    IpAddress sender;
    std::uint32_t link;
    int arrival;
    bool expected;
    std::uint32_t round;
  } round2[] = {
      {v4(192, 0, 2, 1), 2, 1400, false, 0},  // sooner than 450 ms after the broadcast
      {v4(198, 51, 100, 1), 2, 1400, false, 0},
      {v4(198, 51, 100, 1), 2, 1450, true, 2},
      {v4(198, 51, 100, 1), 5, 1450, false, 0},  // a link nobody asked
      {v4(198, 51, 100, 1), 0, 1450, false, 0},  // a link not known
      {v4(192, 0, 2, 1), 5, 1450, true, 1},      // its own request, whatever the link
      {v6(0, 9), 2, 1400, true, 1},
  };
  for (const auto& c : round2) {
    SCOPED_TRACE(platform::ipText(c.sender) + " on " + std::to_string(c.link) + " at " +
                 std::to_string(c.arrival));
    const Verdict verdict = classify(log, c.sender, c.link, at(c.arrival));
    EXPECT_EQ(verdict.expected, c.expected);
    // A refused answer must report round 0.
    EXPECT_EQ(verdict.cause.round, c.round);
  }
  // The round-3 request at 2000 replaces the older ones: 100 ms later the answer is too soon, and
  // 500 ms later it counts for round 3.
  log.noteSent(1, 0, {at(2000), 3});
  EXPECT_FALSE(classify(log, v4(192, 0, 2, 1), 2, at(2100)).expected);
  EXPECT_EQ(classify(log, v4(192, 0, 2, 1), 2, at(2500)).cause.round, 3u);
}

// A multicast to all nodes of a link is answered from the link-local
// addresses of that link (its zone), and from no other: not from another
// link, a global IPv6 address or IPv4. A named multicast without a zone
// reaches every link.
TEST(DiscoverRequestLog, AMulticastIsAnsweredFromLinkLocalAddressesOfItsLink) {
  using std::chrono::milliseconds;
  auto at = [](int ms) { return Instant(milliseconds(ms)); };
  std::array<std::uint8_t, 16> allNodes{0xff, 0x02};
  allNodes[15] = 1;
  const IpAddress onLink3 = platform::ipv6Address(allNodes, 3);
  const IpAddress anyLink = platform::ipv6Address(allNodes);

  struct Case {
    const char* how;
    std::vector<Network> named;
    std::uint32_t multicastLink;  // noteMulticast's link; 0: none
  };
  const Case cases[] = {
      {"asked on link 3", {}, 3},
      {"named ff02::1%3", {singleHost(onLink3)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    RequestLog log(c.named);
    // Either the log hears of a multicast on link 3 plus a later one on link 7, or the named
    // ff02::1%3 is sent to as host 0 of network 0.
    if (c.multicastLink != 0) {
      log.noteMulticast(c.multicastLink, {at(100), 1});
      log.noteMulticast(7, {at(300), 1});  // another link, later
    } else {
      log.noteSent(0, 0, {at(100), 1});
    }
    const struct {
      IpAddress sender;
      int arrival;
      bool expected;
    } answers[] = {
        {v6(0, 9, 3), 549, false}, {v6(0, 9, 3), 550, true}, {v6(1, 0, 3), 600, true},
        {v6(0, 9, 4), 900, false}, {v6(0, 9), 900, false},   {v4(192, 0, 2, 9), 900, false},
    };
    for (const auto& a : answers) {
      SCOPED_TRACE(platform::ipText(a.sender) + " at " + std::to_string(a.arrival));
      // Each answer arrives on its sender's own zone, so the global and IPv4 senders arrive on
      // link 0.
      const Verdict verdict = classify(log, a.sender, a.sender.scopeId, at(a.arrival));
      EXPECT_EQ(verdict.expected, a.expected);
      if (a.expected) {
        // In both setups the cause is the send at 100 ms, never the later multicast on link 7.
        EXPECT_EQ(verdict.cause.sentAt, at(100));
      }
    }
  }

  // Without a zone, the multicast reaches link-local senders on every link, but a global address
  // still does not count as answering it.
  RequestLog everywhere({singleHost(anyLink)});
  everywhere.noteSent(0, 0, {at(100), 1});
  EXPECT_TRUE(classify(everywhere, v6(0, 9, 3), 3, at(600)).expected);
  EXPECT_TRUE(classify(everywhere, v6(0, 9, 4), 4, at(600)).expected);
  EXPECT_FALSE(classify(everywhere, v6(0, 9), 3, at(600)).expected);
}

}  // namespace
}  // namespace discover
