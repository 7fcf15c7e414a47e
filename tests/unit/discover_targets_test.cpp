#include "discover/targets.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace discover {
namespace {

constexpr unsigned kUp = IFF_UP | IFF_BROADCAST;
using Ipv4 = std::array<std::uint8_t, 4>;

std::vector<std::string> texts(const std::vector<platform::IpAddress>& ips) {
  std::vector<std::string> out;
  for (const platform::IpAddress& ip : ips) {
    out.push_back(platform::ipText(ip));
  }
  return out;
}

TEST(DiscoverTargets, OneBroadcastAddressPerSubnetThatCanBroadcast) {
  const std::vector<InterfaceAddress> addresses = {
      {IFF_UP | IFF_LOOPBACK, {127, 0, 0, 1}, {255, 0, 0, 0}, std::nullopt},
      {kUp, {192, 0, 2, 1}, {255, 255, 255, 0}, Ipv4{192, 0, 2, 255}},
      // Another address in the same subnet adds nothing.
      {kUp, {192, 0, 2, 7}, {255, 255, 255, 0}, Ipv4{192, 0, 2, 255}},
      // None configured: the address itself or 0.0.0.0 stands in for it.
      {kUp, {198, 51, 100, 9}, {255, 255, 255, 128}, Ipv4{198, 51, 100, 9}},
      {kUp, {198, 51, 100, 200}, {255, 255, 255, 192}, Ipv4{0, 0, 0, 0}},
      {kUp, {192, 0, 2, 130}, {255, 255, 255, 252}, std::nullopt},
      // A configured address other than the implied one is used as it is.
      {kUp, {203, 0, 113, 1}, {255, 255, 0, 0}, Ipv4{203, 0, 113, 255}},
      // /31 and /32 have no broadcast address.
      {kUp, {192, 0, 2, 140}, {255, 255, 255, 254}, std::nullopt},
      {kUp, {192, 0, 2, 150}, {255, 255, 255, 255}, Ipv4{192, 0, 2, 150}},
      // Down, or unable to broadcast.
      {IFF_BROADCAST, {192, 0, 2, 161}, {255, 255, 255, 240}, Ipv4{192, 0, 2, 175}},
      {IFF_UP | IFF_POINTOPOINT, {192, 0, 2, 177}, {255, 255, 255, 240}, std::nullopt},
      {kUp | IFF_LOOPBACK, {192, 0, 2, 193}, {255, 255, 255, 240}, Ipv4{192, 0, 2, 207}},
  };
  EXPECT_EQ(texts(broadcastAddresses(addresses)),
            (std::vector<std::string>{"192.0.2.255", "198.51.100.127", "198.51.100.255",
                                      "192.0.2.131", "203.0.113.255"}));
  EXPECT_TRUE(broadcastAddresses({}).empty());
}

TEST(DiscoverTargets, HostLiteralsNeedNoLookup) {
  const struct {
    std::string host;
    std::string ip;  // empty: refused
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"2001:db8::1", "2001:db8::1"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"fe80::1%lo", "fe80::1%lo"},
      {"fe80::1%1", "fe80::1%1"},
      {"fe80::1%no-such-if", ""},
      {"192.0.2.1%lo", ""},
      {"fe80::1%", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto resolved = resolveHost(c.host);
    if (c.ip.empty()) {
      ASSERT_FALSE(resolved);
      EXPECT_NE(resolved.error(), "");
    } else {
      ASSERT_TRUE(resolved) << resolved.error();
      EXPECT_EQ(platform::ipText(*resolved), c.ip);
    }
  }
}

}  // namespace
}  // namespace discover
