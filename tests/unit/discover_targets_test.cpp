#include "discover/targets.h"

#include <gtest/gtest.h>
#include <linux/if.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace discover {
namespace {

constexpr std::uint32_t kUp = IFF_UP | IFF_BROADCAST;
using Ipv4 = std::array<std::uint8_t, 4>;

platform::IpAddress v4(const Ipv4& bytes) {
  return platform::ipv4Address(bytes[0], bytes[1], bytes[2], bytes[3]);
}

InterfaceAddress entry(std::uint32_t flags, const Ipv4& address, std::uint8_t prefixLength,
                       std::optional<Ipv4> broadcast) {
  return {flags, v4(address), prefixLength,
          broadcast ? std::optional(v4(*broadcast)) : std::nullopt};
}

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
  for (const auto& c : cases) {
    SCOPED_TRACE(unsigned{c.prefixLength});
    const InterfaceAddress address = entry(kUp, {10, 1, 2, 130}, c.prefixLength, std::nullopt);
    EXPECT_EQ(texts(broadcastAddresses({&address, 1})), std::vector<std::string>{c.broadcast});
  }
}

platform::IpAddressBytes attr(std::initializer_list<std::uint8_t> bytes) {
  std::vector<std::byte> payload;
  for (const std::uint8_t b : bytes) {
    payload.push_back(std::byte{b});
  }
  return platform::IpAddressBytes::of(payload);
}

platform::AddrRecord addr(std::uint8_t family, std::uint8_t prefixLength, std::uint32_t index,
                          platform::IpAddressBytes local, platform::IpAddressBytes address,
                          platform::IpAddressBytes broadcast = {}) {
  return {family, prefixLength, index, local, address, broadcast};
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
    EXPECT_EQ(found[i].address, expected[i].address);
    EXPECT_EQ(found[i].prefixLength, expected[i].prefixLength);
    EXPECT_EQ(found[i].broadcast, expected[i].broadcast);
  }
}

}  // namespace
}  // namespace discover
