/*
 * Tests onLinkAsks, which decides for each named network and each up, non-loopback link that
 * shares part of it whether that link's hosts are asked by one link-wide request (the IPv4
 * broadcast address or ff02::1 on the interface) instead of one by one. It also tests
 * hostsAskedOneByOne, which lists the host numbers of a network that no such ask covers. laptop()
 * supplies a fixed interface list, and text() renders each OnLinkAsk so whole results compare as
 * strings. The last test checks how RequestLog recognises an answer to a link-wide request by its
 * link and its arrival time.
 */
#include "discover/asking/on_link.h"

#include <gtest/gtest.h>
#include <linux/if.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "discover/hearing/request_log.h"

namespace discover {
namespace {

using platform::IpAddress;

// Flags of a working Ethernet-like link; the down link below lacks IFF_UP and the loopback lacks
// broadcast and multicast.
constexpr std::uint32_t kUp = IFF_UP | IFF_BROADCAST | IFF_MULTICAST;

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return platform::ipv4Address(a, b, c, d);
}

// 2001:db8::<last>, or fe80::<last> with the zone `scope`.
IpAddress v6(std::uint8_t last, std::uint32_t scope = 0) {
  // Starts from 2001:db8::; a nonzero scope replaces the whole array, zeroing the 2001:db8 bytes,
  // so v6(1, 2) is fe80::1%2 and v6(0) is 2001:db8::.
  std::array<std::uint8_t, 16> bytes{0x20, 0x01, 0x0d, 0xb8};
  if (scope != 0) {
    bytes = {0xfe, 0x80};
  }
  bytes[15] = last;
  return platform::ipv6Address(bytes, scope);
}

InterfaceAddress address(std::uint32_t flags, const IpAddress& ip, std::uint8_t prefix,
                         std::uint32_t index) {
  return {.flags = flags,
          .address = ip,
          .prefixLength = prefix,
          .broadcast = std::nullopt,
          .index = index};
}

// eth0: 192.0.2.1/24, 2001:db8::1/64 and fe80::1/64; eth1: 203.0.113.1/30
// and no IPv6 address; down0 (down): 203.0.113.65/26; lo: 127.0.0.1/8, ::1.
std::vector<Interface> laptop() {
  constexpr std::uint32_t kLoopback = IFF_UP | IFF_LOOPBACK;
  constexpr std::uint32_t kDown = IFF_BROADCAST | IFF_MULTICAST;
  // Listed in index order; eth1 has no ipv6Networks, which the last case relies on.
  return {
      {.index = 1,
       .name = "lo",
       .flags = kLoopback,
       .ipv4 = {address(kLoopback, v4(127, 0, 0, 1), 8, 1)}},
      {.index = 2,
       .name = "eth0",
       .flags = kUp,
       .ipv4 = {address(kUp, v4(192, 0, 2, 1), 24, 2)},
       .ipv6Networks = {address(kUp, v6(1), 64, 2), address(kUp, v6(1, 2), 64, 2)}},
      {.index = 3, .name = "eth1", .flags = kUp, .ipv4 = {address(kUp, v4(203, 0, 113, 1), 30, 3)}},
      {.index = 4,
       .name = "down0",
       .flags = kDown,
       .ipv4 = {address(kDown, v4(203, 0, 113, 65), 26, 4)}},
  };
}

Network named(const IpAddress& base, int prefix) {
  return Network{base, prefix};
}

// "network 0: hosts 0-253 by 192.0.2.255 on 2", with " from <source>".
std::string text(const OnLinkAsk& ask) {
  std::string said = "network " + std::to_string(ask.network) + ": hosts " +
                     std::to_string(ask.firstHost) + "-" + std::to_string(ask.lastHost) + " by " +
                     platform::ipText(ask.destination) + " on " + std::to_string(ask.linkIndex);
  // Only the IPv6 asks below carry a source: the link's own address in the same kind of network.
  if (ask.source) {
    said += " from " + platform::ipText(*ask.source);
  }
  return said;
}

// Each case names networks and the asks expected against laptop(); an empty list means every host
// is left to be asked one by one.
TEST(DiscoverOnLink, HostsOnALinkAreAskedByItsBroadcastWhenTheyAreMany) {
  struct Case {
    const char* what;
    std::vector<Network> networks;
    std::vector<std::string> asks;
  };
  // Worked limits: a /25 alone (126 hosts) is asked one by one, but with a /26 added (188 hosts)
  // both go by broadcast; for IPv6 a /121 (128 hosts) is not asked link-wide and a /120 (256
  // hosts) is.
  const Case cases[] = {
      {"a link's whole network",
       {named(v4(192, 0, 2, 0), 24)},
       {"network 0: hosts 0-253 by 192.0.2.255 on 2"}},
      // 126 hosts one by one, but 126 + 62 are too many: both by broadcast.
      {"a small part of a link's network", {named(v4(192, 0, 2, 0), 25)}, {}},
      {"parts too many in all",
       {named(v4(192, 0, 2, 0), 25), named(v4(192, 0, 2, 128), 26)},
       {"network 0: hosts 0-125 by 192.0.2.255 on 2", "network 1: hosts 0-61 by 192.0.2.255 on 2"}},
      {"one host", {singleHost(v4(192, 0, 2, 7))}, {}},
      // The /30 of eth1 (203.0.113.0 to .3) within a /24: its hosts .1 to .3.
      {"a network that holds a link's",
       {named(v4(203, 0, 113, 0), 24)},
       {"network 0: hosts 0-2 by 203.0.113.3 on 3"}},
      {"on a link that is down", {named(v4(203, 0, 113, 64), 26)}, {}},
      {"on no link", {named(v4(198, 51, 100, 0), 24)}, {}},
      {"on the loopback", {named(v4(127, 0, 0, 0), 24)}, {}},
      {"IPv6, past the limit",
       {named(v6(0), 112)},
       {"network 0: hosts 0-65535 by ff02::1%eth0 on 2 from 2001:db8::1"}},
      {"IPv6, at the limit", {named(v6(0), 121)}, {}},
      {"IPv6, one past it",
       {named(v6(0), 120)},
       {"network 0: hosts 0-255 by ff02::1%eth0 on 2 from 2001:db8::1"}},
      {"link-local with the zone of eth0",
       {named(v6(0, 2), 112)},
       {"network 0: hosts 0-65535 by ff02::1%eth0 on 2 from fe80::1%2"}},
      {"link-local with the zone of eth1, without IPv6", {named(v6(0, 3), 112)}, {}},
  };
  // One interface list serves every case, and SCOPED_TRACE names the failing case.
  const std::vector<Interface> interfaces = laptop();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asks;
    for (const OnLinkAsk& ask : onLinkAsks(c.networks, interfaces)) {
      asks.push_back(text(ask));
    }
    EXPECT_EQ(asks, c.asks);
  }
}

// Two addresses of one interface on one network make one ask; two links
// with the same network make one each.
TEST(DiscoverOnLink, OneAskPerNetworkAndLink) {
  std::vector<Interface> interfaces = laptop();
  // Index 1 of the vector is eth0 (link 2) and index 2 is eth1 (link 3).
  interfaces[1].ipv4.push_back(address(kUp, v4(192, 0, 2, 9), 24, 2));
  interfaces[2].ipv4.push_back(address(kUp, v4(192, 0, 2, 200), 24, 3));
  std::vector<std::string> asks;
  for (const OnLinkAsk& ask : onLinkAsks({{named(v4(192, 0, 2, 0), 24)}}, interfaces)) {
    asks.push_back(text(ask));
  }
  EXPECT_EQ(asks, (std::vector<std::string>{"network 0: hosts 0-253 by 192.0.2.255 on 2",
                                            "network 0: hosts 0-253 by 192.0.2.255 on 3"}));
}

TEST(DiscoverOnLink, TheHostsNoAskCoversAreAskedOneByOne) {
  // Only network and host range matter to hostsAskedOneByOne here; the other fields stay default.
  const auto ask = [](std::size_t network, std::uint32_t first, std::uint32_t last) {
    return OnLinkAsk{.network = network, .firstHost = first, .lastHost = last};
  };
  // Network 0 has three overlapping, unsorted asks covering 0-2, 5-9 and 8-12; network 1 is
  // covered whole.
  const std::vector<OnLinkAsk> asks = {ask(0, 5, 9), ask(1, 0, 19), ask(0, 0, 2), ask(0, 8, 12)};
  // For 20 hosts (0-19) the gaps of network 0 are 3-4 and 13-19; network 2 has no ask, so all of
  // 0-6 is left; with 13 hosts the covered 8-12 reaches the end, leaving only 3-4.
  EXPECT_EQ(hostsAskedOneByOne(0, 20, asks), (std::vector<HostRange>{{3, 4}, {13, 19}}));
  EXPECT_EQ(hostsAskedOneByOne(1, 20, asks), std::vector<HostRange>{});
  EXPECT_EQ(hostsAskedOneByOne(2, 7, asks), (std::vector<HostRange>{{0, 6}}));
  EXPECT_EQ(hostsAskedOneByOne(0, 13, asks), (std::vector<HostRange>{{3, 4}}));
}

// A device outside the networks named that heard their broadcast answers it
// on that link, half a second later; anything else is a stranger's.
TEST(DiscoverOnLink, AnswersToALinkWideRequestAreKnownByTheirLink) {
  using std::chrono::milliseconds;
  // Instants are plain offsets in milliseconds.
  auto at = [](int ms) { return Instant(milliseconds(ms)); };
  RequestLog log({named(v4(192, 0, 2, 0), 24)});
  // Before anything is noted, no answer counts as link-wide.
  EXPECT_FALSE(log.answersLinkWide(2, at(900)));
  // Two link-wide requests on link 2, at 100 and 600 ms.
  log.noteLinkWide(2, {at(100), 1});
  log.noteLinkWide(2, {at(600), 2});
  // The boundary lies between 449 and 450 ms after the request at 100 ms: 549 ms is refused and
  // 550 ms accepted.
  EXPECT_FALSE(log.answersLinkWide(2, at(549)));
  EXPECT_TRUE(log.answersLinkWide(2, at(550)));
  // Links 3 and 0 had no link-wide request, so answers on them never count.
  EXPECT_FALSE(log.answersLinkWide(3, at(900)));
  EXPECT_FALSE(log.answersLinkWide(0, at(900)));
}

}  // namespace
}  // namespace discover
