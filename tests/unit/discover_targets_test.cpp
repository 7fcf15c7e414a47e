/*
 * Checks how discover chooses where to send requests and how it reports those choices. Link and
 * address records from the kernel's dumps are joined by interface index, by interfaceAddresses
 * into InterfaceAddress lists and by interfacesOf into whole Interfaces. broadcastAddresses
 * derives one broadcast per subnet. planRequests turns interfaces, families and chosen names into
 * LinkRequests, which askedText, waitingText, stopAwaiting, asksMore and linkOfSender then read.
 * Further tests cover how link names are shown and how -interface values and host arguments are
 * accepted or refused.
 */
#include "discover/asking/targets.h"

#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace discover {
namespace {

// Flags of a link that is up and can broadcast. In the first test an address is used only with
// both flags set and loopback clear.
constexpr std::uint32_t kUp = IFF_UP | IFF_BROADCAST;
using Ipv4 = std::array<std::uint8_t, 4>;

platform::IpAddress v4(const Ipv4& bytes) {
  return platform::ipv4Address(bytes[0], bytes[1], bytes[2], bytes[3]);
}

// InterfaceAddress is filled positionally as flags, address, prefix length and broadcast, so its
// field order matters. Any later fields keep their defaults, and the interface helper below sets
// index.
InterfaceAddress entry(std::uint32_t flags, const Ipv4& address, std::uint8_t prefixLength,
                       std::optional<Ipv4> broadcast) {
  return {flags, v4(address), prefixLength,
          broadcast ? std::optional(v4(*broadcast)) : std::nullopt};
}

// Converts addresses to text so a failed comparison prints readable addresses.
std::vector<std::string> texts(const std::vector<platform::IpAddress>& ips) {
  std::vector<std::string> out;
  for (const platform::IpAddress& ip : ips) {
    out.push_back(platform::ipText(ip));
  }
  return out;
}

TEST(DiscoverTargets, OneBroadcastAddressPerSubnetThatCanBroadcast) {
  const std::vector<InterfaceAddress> addresses = {
      entry(IFF_UP | IFF_LOOPBACK, {127, 0, 0, 1}, 8, std::nullopt),
      entry(kUp, {192, 0, 2, 1}, 24, Ipv4{192, 0, 2, 255}),
      // Another address in the same subnet adds nothing.
      entry(kUp, {192, 0, 2, 7}, 24, Ipv4{192, 0, 2, 255}),
      // None configured: absent, the address itself or 0.0.0.0.
      entry(kUp, {198, 51, 100, 9}, 25, Ipv4{198, 51, 100, 9}),
      entry(kUp, {198, 51, 100, 200}, 26, Ipv4{0, 0, 0, 0}),
      entry(kUp, {192, 0, 2, 130}, 30, std::nullopt),
      // A configured address other than the implied one is used as it is.
      entry(kUp, {203, 0, 113, 1}, 16, Ipv4{203, 0, 113, 255}),
      // /31 and /32 have no broadcast address.
      entry(kUp, {192, 0, 2, 140}, 31, std::nullopt),
      entry(kUp, {192, 0, 2, 150}, 32, Ipv4{192, 0, 2, 150}),
      // Down, or unable to broadcast.
      entry(IFF_BROADCAST, {192, 0, 2, 161}, 28, Ipv4{192, 0, 2, 175}),
      entry(IFF_UP | IFF_POINTOPOINT, {192, 0, 2, 177}, 28, std::nullopt),
      entry(kUp | IFF_LOOPBACK, {192, 0, 2, 193}, 28, Ipv4{192, 0, 2, 207}),
  };
  EXPECT_EQ(texts(broadcastAddresses(addresses)),
            (std::vector<std::string>{"192.0.2.255", "198.51.100.127", "198.51.100.255",
                                      "192.0.2.131", "203.0.113.255"}));
  EXPECT_TRUE(broadcastAddresses({}).empty());
}

TEST(DiscoverTargets, ImpliedBroadcastSetsEveryHostBit) {
  const struct {
    std::uint8_t prefixLength;
    std::string broadcast;
  } cases[] = {
      {0, "255.255.255.255"}, {1, "127.255.255.255"}, {7, "11.255.255.255"}, {8, "10.255.255.255"},
      {9, "10.127.255.255"},  {15, "10.1.255.255"},   {17, "10.1.127.255"},  {23, "10.1.3.255"},
      {25, "10.1.2.255"},     {29, "10.1.2.135"},     {30, "10.1.2.131"},
  };
  // Each case sets every host bit of 10.1.2.130. At /29 the last octet 10000010 keeps its top five
  // bits, 10000 = 128, and setting the low three gives 135. At /7, 00001010 keeps 0000101 and
  // becomes 00001011 = 11. At /0 every bit is set.
  for (const auto& c : cases) {
    // unsigned{} makes the trace print the prefix as a number rather than as a character.
    SCOPED_TRACE(unsigned{c.prefixLength});
    const InterfaceAddress address = entry(kUp, {10, 1, 2, 130}, c.prefixLength, std::nullopt);
    EXPECT_EQ(texts(broadcastAddresses({&address, 1})), std::vector<std::string>{c.broadcast});
  }
}

// Builds a raw attribute payload of exactly the given bytes with no length check here, which lets
// a three-byte payload exercise the wrong-size case.
platform::IpAddressBytes attr(std::initializer_list<std::uint8_t> bytes) {
  std::vector<std::byte> payload;
  for (const std::uint8_t b : bytes) {
    payload.push_back(std::byte{b});
  }
  return platform::IpAddressBytes::of(payload);
}

// Builds an AddrRecord in field order family, prefix length, index, local, address, broadcast and
// flags. By default broadcast is empty and flags are zero.
platform::AddrRecord addr(std::uint8_t family, std::uint8_t prefixLength, std::uint32_t index,
                          platform::IpAddressBytes local, platform::IpAddressBytes address,
                          platform::IpAddressBytes broadcast = {}, std::uint8_t flags = 0) {
  return {family, prefixLength, index, local, address, broadcast, flags};
}

// The address dump names the interface by index; its flags come from the
// link dump.
TEST(DiscoverTargets, InterfaceAddressesJoinTheAddressAndLinkTables) {
  const std::vector<platform::LinkRecord> links = {
      {.index = 1, .type = 772, .hardwareAddress = {}, .flags = IFF_UP | IFF_LOOPBACK},
      {.index = 2, .type = 1, .hardwareAddress = {}, .flags = kUp},
      {.index = 3, .type = 1, .hardwareAddress = {}, .flags = IFF_BROADCAST},
  };
  const platform::IpAddressBytes none;
  const std::vector<platform::AddrRecord> addrs = {
      addr(AF_INET, 8, 1, attr({127, 0, 0, 1}), attr({127, 0, 0, 1})),
      addr(AF_INET, 24, 2, attr({192, 0, 2, 1}), attr({192, 0, 2, 1}), attr({192, 0, 2, 255})),
      // IFA_LOCAL is the address; IFA_ADDRESS is the peer on a point-to-point link.
      addr(AF_INET, 32, 2, attr({192, 0, 2, 5}), attr({192, 0, 2, 6})),
      addr(AF_INET, 24, 3, none, attr({198, 51, 100, 1})),
      // Left out: another family, the wrong size, no address, an unknown link.
      addr(AF_INET6, 64, 2, none, attr({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})),
      addr(AF_INET, 24, 2, attr({192, 0, 2}), none),
      addr(AF_INET, 24, 2, none, none),
      addr(AF_INET, 24, 9, attr({192, 0, 2, 9}), attr({192, 0, 2, 9})),
  };
  // Each kept entry takes its flags from the link with its index. IFA_LOCAL is taken when present
  // and IFA_ADDRESS otherwise, as index 3 shows, and a given broadcast is kept. Link 3 is down yet
  // still listed, so this join does not filter by flags.
  const std::vector<InterfaceAddress> found = interfaceAddresses(links, addrs);
  const std::vector<InterfaceAddress> expected = {
      entry(IFF_UP | IFF_LOOPBACK, {127, 0, 0, 1}, 8, std::nullopt),
      entry(kUp, {192, 0, 2, 1}, 24, Ipv4{192, 0, 2, 255}),
      entry(kUp, {192, 0, 2, 5}, 32, std::nullopt),
      entry(IFF_BROADCAST, {198, 51, 100, 1}, 24, std::nullopt),
  };
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].flags, expected[i].flags);
    EXPECT_EQ(platform::ipText(found[i].address), platform::ipText(expected[i].address));
    // The text is compared first so a mismatch prints readably. The value comparison then checks
    // the address itself.
    EXPECT_EQ(found[i].address, expected[i].address);
    EXPECT_EQ(found[i].prefixLength, expected[i].prefixLength);
    EXPECT_EQ(found[i].broadcast, expected[i].broadcast);
  }
}

// The name is passed as bytes ending in a NUL, as in a link name attribute from the kernel, for
// InterfaceName::of to read.
platform::LinkRecord namedLink(std::int32_t index, std::uint32_t flags, const std::string& name) {
  std::vector<std::byte> bytes;
  for (const char c : name) {
    bytes.push_back(static_cast<std::byte>(c));
  }
  bytes.push_back(std::byte{0});
  return {.index = index,
          .type = 1,
          .hardwareAddress = {},
          .flags = flags,
          .name = platform::InterfaceName::of(bytes)};
}

// Every link, in the link table's order, with its own IPv4 addresses only
// and its own IPv6 addresses counted by whether they can be sent from.
TEST(DiscoverTargets, InterfacesCarryTheirNamesAndTheirOwnAddresses) {
  const std::vector<platform::LinkRecord> links = {
      namedLink(1, IFF_UP | IFF_LOOPBACK, "lo"),
      namedLink(3, kUp, "eth1"),
      namedLink(2, kUp, "eth0"),
  };
  const auto v6 = attr({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  const std::vector<platform::AddrRecord> addrs = {
      addr(AF_INET, 24, 2, attr({192, 0, 2, 1}), attr({192, 0, 2, 1})),
      addr(AF_INET, 8, 1, attr({127, 0, 0, 1}), attr({127, 0, 0, 1})),
      addr(AF_INET, 24, 2, attr({198, 51, 100, 1}), attr({198, 51, 100, 1}), {}, IFA_F_TENTATIVE),
      addr(AF_INET6, 128, 1, {}, v6, {}, IFA_F_PERMANENT),
      addr(AF_INET6, 64, 2, {}, v6, {}, IFA_F_TENTATIVE),
      addr(AF_INET6, 64, 2, {}, v6, {}, IFA_F_TENTATIVE | IFA_F_OPTIMISTIC),
      addr(AF_INET6, 64, 2, {}, v6, {}, IFA_F_TENTATIVE | IFA_F_DADFAILED),
      addr(AF_INET6, 64, 3, {}, v6, {}, IFA_F_TENTATIVE),
  };
  const std::vector<Interface> found = interfacesOf(links, addrs);
  ASSERT_EQ(found.size(), 3u);
  const struct {
    std::uint32_t index;
    std::string name;
    std::vector<std::string> ipv4;
    std::vector<AddressState> ipv4States;
    Ipv6Addresses ipv6;
  } expected[] = {
      {1, "lo", {"127.0.0.1"}, {AddressState::kUsable}, {.usable = 1}},
      {3, "eth1", {}, {}, {.tentative = 1}},
      {2,
       "eth0",
       {"192.0.2.1", "198.51.100.1"},
       {AddressState::kUsable, AddressState::kTentative},
       {.usable = 1, .tentative = 1, .failed = 1}},
  };
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].index, expected[i].index);
    EXPECT_EQ(found[i].name, expected[i].name);
    std::vector<platform::IpAddress> ips;
    std::vector<AddressState> states;
    for (const InterfaceAddress& address : found[i].ipv4) {
      ips.push_back(address.address);
      states.push_back(addressState(address.addressFlags));
      // Each address carries its own link's index.
      EXPECT_EQ(address.index, found[i].index);
    }
    EXPECT_EQ(texts(ips), expected[i].ipv4);
    EXPECT_EQ(states, expected[i].ipv4States);
    EXPECT_EQ(found[i].ipv6, expected[i].ipv6);
  }
}

// Builds an Interface whose addresses carry the link's flags and index, as interfacesOf gives
// them. IPv6 defaults to one usable address, so a link has IPv6 unless a case passes other counts.
Interface interface(std::uint32_t index, const std::string& name, std::uint32_t flags,
                    std::vector<InterfaceAddress> ipv4, Ipv6Addresses ipv6 = {.usable = 1}) {
  for (InterfaceAddress& address : ipv4) {
    address.flags = flags;
    address.index = index;
  }
  return {index, name, flags, std::move(ipv4), ipv6};
}

// One line per link that says how it was asked: the plan and its text.
TEST(DiscoverTargets, EachLinkIsAskedOncePerFamilyItCanHear) {
  // Up, with carrier, and able to broadcast and multicast: a link that can be asked over both
  // families.
  constexpr std::uint32_t kMulticast = IFF_UP | IFF_LOWER_UP | IFF_BROADCAST | IFF_MULTICAST;
  InterfaceAddress tentative = entry(0, {198, 51, 100, 30}, 24, std::nullopt);
  // IFA_F_TENTATIVE is what makes eth4's only IPv4 address count as still tentative.
  tentative.addressFlags = IFA_F_TENTATIVE;
  const std::vector<Interface> interfaces = {
      interface(1, "lo", IFF_UP | IFF_LOOPBACK | IFF_MULTICAST,
                {entry(0, {127, 0, 0, 1}, 8, std::nullopt)}),
      // Two networks: the broadcast of each.
      interface(2, "eth0", kMulticast,
                {entry(0, {192, 0, 2, 1}, 24, std::nullopt),
                 entry(0, {198, 51, 100, 1}, 24, Ipv4{198, 51, 100, 255})}),
      interface(3, "wlan0", kMulticast, {}),
      interface(4, "eth1", IFF_BROADCAST | IFF_MULTICAST,
                {entry(0, {192, 0, 2, 9}, 24, std::nullopt)}),
      // No broadcast address: the limited broadcast, bound to the link.
      interface(5, "ppp0", IFF_UP | IFF_LOWER_UP | IFF_POINTOPOINT | IFF_MULTICAST,
                {entry(0, {203, 0, 113, 1}, 32, std::nullopt)}),
      // Point-to-point, without multicast.
      interface(6, "tun0", IFF_UP | IFF_LOWER_UP | IFF_POINTOPOINT,
                {entry(0, {203, 0, 113, 5}, 30, std::nullopt)}),
      interface(7, "can0", IFF_UP | IFF_LOWER_UP, {}),
      // Up without carrier: nothing sent on it would leave.
      interface(8, "usb0", IFF_UP | IFF_BROADCAST | IFF_MULTICAST,
                {entry(0, {192, 0, 2, 8}, 24, std::nullopt)}),
      // Addresses that cannot be sent from (yet), or none: IPv6 disabled.
      interface(9, "eth2", kMulticast, {entry(0, {192, 0, 2, 20}, 24, std::nullopt)},
                {.tentative = 1}),
      interface(10, "eth3", kMulticast, {}, {.failed = 1}),
      interface(11, "eth4", kMulticast, {tentative}, {}),
  };
  // An empty chosen list asks every link. unknown holds chosen names that no interface has.
  // waiting is waitingText before stopAwaiting, and troubled lists the links marked troubled after
  // it.
  struct Case {
    Families families;
    std::vector<std::string> chosen;
    std::vector<std::string> lines;  // askedText with no answer
    std::vector<std::string> broadcasts;
    std::vector<std::string> unknown = {};
    std::string waiting = {};
    std::vector<std::string> troubled = {};  // after waiting ended
  };
  const Case cases[] = {
      {{},
       {},
       {"asked eth0 over IPv4 and IPv6: no answer",
        "asked wlan0 over IPv6 only: no IPv4 address; no answer", "not asked eth1: down",
        "asked ppp0 over IPv4 and IPv6: no answer",
        "asked tun0 over IPv4 only: cannot multicast; no answer",
        "not asked can0: no IPv4 address, cannot multicast", "not asked usb0: no carrier",
        "asked eth2 over IPv4 only: its IPv6 address is still tentative (duplicate address "
        "detection); no answer",
        "not asked eth3: no IPv4 address, its IPv6 address failed duplicate address detection",
        "not asked eth4: its IPv4 address is still tentative, no IPv6 address"},
       {"192.0.2.255", "198.51.100.255", "255.255.255.255", "255.255.255.255", "192.0.2.255"},
       {},
       "waiting for eth2's IPv6 address (duplicate address detection), eth4's IPv4 address",
       {"eth2", "eth3", "eth4"}},
      {{.ipv4 = true, .ipv6 = false},
       {"wlan0", "eth0"},
       {"asked eth0 over IPv4 only: no answer", "not asked wlan0: no IPv4 address"},
       {"192.0.2.255", "198.51.100.255"}},
      {{.ipv4 = false, .ipv6 = true},
       {"tun0", "ppp0", "nosuch", "nosuch", "lo"},
       {"asked ppp0 over IPv6 only: no answer", "not asked tun0: cannot multicast"},
       {},
       {"nosuch"}},
      // Carrier is waited for on a link chosen by name.
      {{.ipv4 = false, .ipv6 = true},
       {"usb0", "eth2"},
       {"not asked usb0: no carrier",
        "not asked eth2: its IPv6 address is still tentative (duplicate address detection)"},
       {},
       {},
       "waiting for carrier on usb0, eth2's IPv6 address (duplicate address detection)",
       {"usb0", "eth2"}},
  };
  // Later cases show more rules. Lines follow interface order, not chosen order. nosuch, though
  // chosen twice, is listed once in unknown. Choosing lo gives no line. usb0, chosen by name, is
  // waited for carrier and ends troubled.
  for (const Case& c : cases) {
    // Each case is labelled by its first expected line, so every case needs at least one.
    SCOPED_TRACE(c.lines.front());
    const RequestPlan plan = planRequests(interfaces, c.families, c.chosen);
    std::vector<std::string> lines;
    std::vector<platform::IpAddress> broadcasts;
    for (const LinkRequest& link : plan.links) {
      lines.push_back(askedText(link, 0));
      broadcasts.insert(broadcasts.end(), link.broadcasts.begin(), link.broadcasts.end());
      const std::string& line = lines.back();
      // multicast must be set exactly when the text says IPv6 was asked.
      EXPECT_EQ(link.multicast, line.find("and IPv6") != std::string::npos ||
                                    line.find("IPv6 only") != std::string::npos);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(texts(broadcasts), c.broadcasts);
    EXPECT_EQ(plan.unknown, c.unknown);
    EXPECT_EQ(waitingText(plan.links), c.waiting);
    // stopAwaiting works on a copy, so plan.links keeps what waitingText read. Afterwards nothing
    // is awaited, and the links that were waited for or have a failed address are marked troubled.
    std::vector<LinkRequest> waited = plan.links;
    stopAwaiting(waited);
    std::vector<std::string> troubled;
    for (const LinkRequest& link : waited) {
      EXPECT_EQ(link.awaited, "");
      if (link.troubled) {
        troubled.push_back(link.name);
      }
    }
    EXPECT_EQ(troubled, c.troubled);
    EXPECT_EQ(waitingText(waited), "");
  }
}

// A watch asks again at once when a link is asked over a family it was not
// asked over before; a link that went away or asks less is no reason.
TEST(DiscoverTargets, ALinkThatBecameUsableAsksMore) {
  // A LinkRequest asked over IPv4 holds one broadcast address, and one asked over IPv6 has
  // multicast set. Nothing else is filled.
  const auto request = [](std::uint32_t index, bool ipv4, bool ipv6) {
    LinkRequest link;
    link.index = index;
    if (ipv4) {
      link.broadcasts.push_back(v4({192, 0, 2, 255}));
    }
    link.multicast = ipv6;
    return link;
  };
  const std::vector<LinkRequest> before = {request(2, true, false), request(3, false, true)};
  const struct {
    std::vector<LinkRequest> now;
    bool more;
  } cases[] = {
      {before, false},
      {{request(2, true, false)}, false},
      {{request(2, false, false), request(3, false, true)}, false},
      {{request(2, true, true), request(3, false, true)}, true},
      {{request(2, true, false), request(3, true, true)}, true},
      {{request(2, true, false), request(3, false, true), request(4, false, true)}, true},
  };
  // A link absent before, like 4, counts as gaining every family it is now asked over. Each other
  // case pairs one gain or loss with the answer it gives.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(asksMore(before, cases[i].now), cases[i].more);
  }
}

TEST(DiscoverTargets, AnsweredLinksSaySo) {
  LinkRequest link;
  link.name = "eth0";
  link.multicast = true;
  // The second argument counts answers: 1 and 5 both read "answered", and 0 reads "no answer". A
  // limit goes before that, followed by a semicolon, and a name that needs escaping is quoted.
  EXPECT_EQ(askedText(link, 1), "asked eth0 over IPv6 only: answered");
  link.limit = "no IPv4 address";
  EXPECT_EQ(askedText(link, 5), "asked eth0 over IPv6 only: no IPv4 address; answered");
  link.name = "c,\x1b[7mZ\a";
  EXPECT_EQ(askedText(link, 0),
            "asked \"c,\\x1b[7mZ\\x07\" over IPv6 only: no IPv4 address; no answer");
}

// An interface name may hold any byte but '/', ':' and white space; one that
// is not plain printable ASCII, or holds a comma, stands escaped in quotes.
TEST(DiscoverTargets, LinkNamesAreShownPrintableAndWhole) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"eth0", "eth0"},
      {"br-lan.10", "br-lan.10"},
      {"c,\x1b[7mZ\a", "\"c,\\x1b[7mZ\\x07\""},
      {"a,b", "\"a,b\""},
      {"say\"hi\\", "\"say\\x22hi\\x5c\""},
      {"w\xc3\xbc", "\"w\\xc3\\xbc\""},
  };
  // Inside quotes, the quote and backslash themselves become \x22 and \x5c, so the quoted text
  // stays unambiguous. \a becomes \x07, and UTF-8 is escaped byte by byte.
  for (const auto& c : cases) {
    EXPECT_EQ(linkNameText(c.name), c.shown);
  }
}

TEST(DiscoverTargets, AllNodesCarriesTheLinkAsZone) {
  LinkRequest link;
  link.index = 4;
  link.name = "eth0";
  const platform::IpAddress address = allNodesOn(link);
  // The text shows the link's name as the zone, while scopeId holds its index, 4.
  EXPECT_EQ(platform::ipText(address), "ff02::1%eth0");
  EXPECT_EQ(address.scopeId, 4u);
}

// An answer's link by its sender: the zone of a link-local one, or the link
// with a network that holds an IPv4 one.
TEST(DiscoverTargets, TheLinkOfASenderIsItsZoneOrItsNetwork) {
  std::vector<LinkRequest> links(2);
  links[0].index = 2;
  links[0].ipv4 = {entry(kUp, {192, 0, 2, 1}, 24, std::nullopt)};
  links[1].index = 3;
  links[1].ipv4 = {entry(kUp, {198, 51, 100, 1}, 25, std::nullopt)};
  std::array<std::uint8_t, 16> linkLocal{0xfe, 0x80};
  linkLocal[15] = 9;
  std::array<std::uint8_t, 16> global{0x20, 0x01, 0x0d, 0xb8};
  global[15] = 9;
  const struct {
    platform::IpAddress sender;
    std::optional<std::uint32_t> link;
  } cases[] = {
      {v4({192, 0, 2, 200}), 2},
      {v4({198, 51, 100, 127}), 3},
      {v4({198, 51, 100, 128}), std::nullopt},
      {v4({203, 0, 113, 1}), std::nullopt},
      {platform::ipv6Address(linkLocal, 7), 7},
      {platform::ipv6Address(global), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ipText(c.sender));
    EXPECT_EQ(linkOfSender(links, c.sender), c.link);
  }
}

// An -interface value is an interface's name, or another name of it that
// the kernel knows (its index given); the loopback and names no interface
// has are refused with what there is.
TEST(DiscoverTargets, InterfacesAreChosenByAnyOfTheirNames) {
  const std::vector<Interface> interfaces = {
      interface(1, "lo", IFF_UP | IFF_LOOPBACK, {}),
      interface(2, "enp3s0", kUp, {}),
      interface(3, "we\x1b", kUp, {}),
  };
  const struct {
    std::string name;
    std::optional<std::uint32_t> index;
    std::string chosen;
    std::string refused;
  } cases[] = {
      {"enp3s0", 2, "enp3s0", ""},
      {"eth0", 2, "enp3s0", ""},  // an altname
      {"we\x1b", 3, "we\x1b", ""},
      {"lo", 1, "",
       "invalid -interface value \"lo\": lo is the loopback, which reaches only this host; to ask "
       "a service on it, name 127.0.0.1 or ::1"},
      {"loopback0", 1, "",
       "invalid -interface value \"loopback0\": lo is the loopback, which reaches only this host; "
       "to ask a service on it, name 127.0.0.1 or ::1"},
      {"eth9", std::nullopt, "",
       "invalid -interface value \"eth9\": no such interface; there are enp3s0, \"we\\x1b\""},
  };
  // The optional index is the one the kernel resolved for the name: eth0 with index 2 picks
  // enp3s0, and loopback0 with index 1 is refused as lo. Without an index, an unknown name is
  // refused with the names of the non-loopback interfaces, escaped like link names.
  for (const auto& c : cases) {
    const auto chosen = chooseInterface(interfaces, c.name, c.index);
    // chosen holds either the interface's name or an error text, and the error is read only when
    // no name was chosen.
    EXPECT_EQ(chosen ? *chosen : "", c.chosen) << c.name;
    EXPECT_EQ(chosen ? "" : chosen.error(), c.refused) << c.name;
  }
  const std::vector<Interface> loopbackAlone = {interface(1, "lo", IFF_UP | IFF_LOOPBACK, {})};
  // With only the loopback, the refusal says so instead of listing nothing.
  EXPECT_EQ(chooseInterface(loopbackAlone, "eth0", std::nullopt).error(),
            "invalid -interface value \"eth0\": no such interface; there is none but the loopback");
}

TEST(DiscoverTargets, AHostThatIsAnInterfaceOrHasAPortSaysHowToWriteIt) {
  const std::vector<Interface> interfaces = {
      interface(1, "lo", IFF_UP | IFF_LOOPBACK, {}),
      interface(2, "eth0", kUp, {}),
  };
  // A host named like a non-loopback interface is refused with the -interface form. lo and names
  // no interface has give nullopt.
  EXPECT_EQ(interfaceAsHost(interfaces, "eth0"),
            "cannot use host \"eth0\": eth0 is an interface; to ask its link, write -interface "
            "eth0");
  EXPECT_EQ(interfaceAsHost(interfaces, "lo"), std::nullopt);
  EXPECT_EQ(interfaceAsHost(interfaces, "eth1"), std::nullopt);

  const struct {
    std::string text;
    std::string refused;
  } cases[] = {
      {"192.0.2.10:9981",
       "cannot use host \"192.0.2.10:9981\": a port is given with -port, as in "
       "-port 9981 192.0.2.10"},
      {"[2001:db8::1]:9990",
       "cannot use host \"[2001:db8::1]:9990\": a port is given with -port, "
       "as in -port 9990 2001:db8::1"},
      {"box.example:80",
       "cannot use host \"box.example:80\": a port is given with -port, as in "
       "-port 80 box.example"},
  };
  // A host with a port is refused with the matching -port form, and the brackets around an IPv6
  // address are dropped in the suggestion.
  for (const auto& c : cases) {
    const auto target = parseTarget(c.text);
    ASSERT_FALSE(target) << c.text;
    EXPECT_EQ(target.error(), c.refused);
  }
  // An IPv6 address is no host and port, however it ends.
  EXPECT_TRUE(parseTarget("2001:db8::9981"));
  EXPECT_TRUE(parseTarget("::1"));
}

}  // namespace
}  // namespace discover
