/*
 * Tests the address types and their texts in platform. ipv4Address and ipv6Address build IpAddress
 * values with an optional scope index and zone name. socketAddressText renders host and port.
 * failureText assembles errno failures into one line bounded by kMaxFailureText, and errnoText
 * supplies the message part. The bound tests feed the longest inputs, an all-ones IPv6 address,
 * the largest scope, a fifteen-character zone name and INT64_MIN, to show the fixed text buffers
 * suffice.
 */
#include "platform/socket_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <span>
#include <vector>

#include "platform/errno_text.h"
#include "platform/udp.h"

namespace platform {
namespace {

// Turns up to eight 16-bit groups into 16 bytes, high byte first: 0x2001 becomes 0x20, 0x01.
// Groups not given stay zero.
std::array<std::uint8_t, 16> v6(std::initializer_list<std::uint16_t> groups) {
  std::array<std::uint8_t, 16> bytes{};
  int i = 0;
  for (std::uint16_t group : groups) {
    bytes[2 * i] = static_cast<std::uint8_t>(group >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(group);
    ++i;
  }
  return bytes;
}

// Copies at most size minus one characters, so the last byte of zoneName keeps its zero and ends
// the name.
IpAddress named(IpAddress ip, const char* zone) {
  std::size_t length = std::min(std::strlen(zone), ip.zoneName.size() - 1);
  std::copy_n(zone, length, ip.zoneName.data());
  return ip;
}

struct AddressCase {
  IpAddress ip;
  std::int64_t port;
  const char* expected;
};

// IPv6 text is lower-case and drops leading zeros. Only the longest run of two or more zero groups
// becomes "::", so a single zero group stays "0". An IPv4-mapped address prints dotted without
// brackets, while ::c000:209 stays IPv6. A zone prints as its name when one is set, else as the
// index.
TEST(SocketAddressText, FormatsHostAndPort) {
  const AddressCase cases[] = {
      {ipv4Address(0, 0, 0, 0), 9981, "0.0.0.0:9981"},
      {ipv4Address(192, 0, 2, 9), 9982, "192.0.2.9:9982"},
      {ipv4Address(255, 255, 255, 255), 65535, "255.255.255.255:65535"},
      {ipv4Address(0, 0, 0, 0), -1, "0.0.0.0:-1"},
      {ipv4Address(0, 0, 0, 0), INT64_MIN, "0.0.0.0:-9223372036854775808"},
      {ipv6Address({}), 9981, "[::]:9981"},
      {ipv6Address(v6({0, 0, 0, 0, 0, 0, 0, 1})), 1, "[::1]:1"},
      {ipv6Address(v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1})), 5, "[2001:db8::1:0:0:1]:5"},
      {ipv6Address(v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1})), 5, "[2001:db8:0:1:1:1:1:1]:5"},
      {ipv6Address(v6({0x2001, 0, 0, 1, 0, 0, 0, 1})), 5, "[2001:0:0:1::1]:5"},
      {ipv6Address(v6({0x2001, 0xDB8, 0xABCD, 0x0012, 0, 0, 0, 0})), 5, "[2001:db8:abcd:12::]:5"},
      {ipv6Address(v6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff})), 5,
       "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:5"},
      {ipv6Address(v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0209})), 7, "192.0.2.9:7"},
      {ipv6Address(v6({0, 0, 0, 0, 0, 0, 0xc000, 0x0209})), 7, "[::c000:209]:7"},
      {ipv6Address(v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 3), 9981, "[fe80::1%3]:9981"},
      {named(ipv6Address(v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 3), "eth0"), 9981,
       "[fe80::1%eth0]:9981"},
      {named(ipv6Address(v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 3), "fifteen-chars-x"), 9981,
       "[fe80::1%fifteen-chars-x]:9981"},
  };
  for (const AddressCase& c : cases) {
    EXPECT_EQ(socketAddressText({c.ip, c.port}), c.expected);
  }
}

TEST(SocketAddressText, LongestTextFitsTheBound) {
  IpAddress ip = named(
      ipv6Address(v6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}), UINT32_MAX),
      "fifteen-chars-x");
  // INT64_MIN is the longest port text; the bound must hold both with the fifteen-character name
  // and with the ten-digit UINT32_MAX index.
  EXPECT_LE(socketAddressText({ip, INT64_MIN}).size(), kMaxSocketAddressText);
  // Clearing the name makes the text fall back to the index.
  ip.zoneName = {};
  EXPECT_LE(socketAddressText({ip, INT64_MIN}).size(), kMaxSocketAddressText);
}

// A name too long for a zone (Windows adapters' names often are) is never
// cut: the zone stays the index, and a name given before is dropped.
TEST(NameZoneIfItFits, NamesThatFitAreKeptLongerOnesLeaveTheIndex) {
  const struct {
    const char* name;
    bool fits;
    const char* text;
  } cases[] = {
      {"eth0", true, "[fe80::1%eth0]:9981"},
      {"fifteen-chars-x", true, "[fe80::1%fifteen-chars-x]:9981"},
      {"sixteen-chars-xy", false, "[fe80::1%7]:9981"},
      {"vEthernet (Default Switch)", false, "[fe80::1%7]:9981"},
  };
  for (const auto& c : cases) {
    // Starting from the name "before" shows that a name that does not fit clears the old one
    // rather than leaving it.
    IpAddress ip = named(ipv6Address(v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 7), "before");
    EXPECT_EQ(nameZoneIfItFits(ip, c.name), c.fits) << c.name;
    EXPECT_EQ(socketAddressText({ip, 9981}), c.text);
  }
}

TEST(IpAddressFromBytes, FourBytesAreIpv4SixteenIpv6AndNothingElse) {
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* text;  // nullptr: no address
  } cases[] = {
      {{192, 0, 2, 1}, "192.0.2.1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      // Kept as the IPv6 address it is; only its text is dotted.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}, "192.0.2.1"},
      {{}, nullptr},
      {{192, 0, 2}, nullptr},
      {{192, 0, 2, 1, 0}, nullptr},
      {std::vector<std::uint8_t>(15), nullptr},
      {std::vector<std::uint8_t>(17), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    // Only lengths 4 and 16 make an address; 0, 3, 5, 15 and 17 give none.
    const auto ip = ipAddressFromBytes(std::as_bytes(std::span(c.bytes)));
    if (c.text == nullptr) {
      EXPECT_FALSE(ip.has_value());
      continue;
    }
    ASSERT_TRUE(ip.has_value());
    // The mapped address keeps length 16 even though it prints dotted.
    EXPECT_EQ(ip->length, c.bytes.size());
    EXPECT_EQ(ipText(*ip), c.text);
    // Addresses built from bytes carry no scope.
    EXPECT_EQ(ip->scopeId, 0u);
  }
}

TEST(FailureText, NamesOperationAddressesStepAndError) {
  SocketAddress any{ipv4Address(0, 0, 0, 0), 9981};
  SocketAddress dual{ipv6Address({}), 9981};
  SocketAddress local{ipv4Address(192, 0, 2, 1), 40000};
  SocketAddress peer{ipv4Address(192, 0, 2, 9), 9982};
  // The line is op, "udp", the local address, "->" and the peer when both are present, then the
  // failed step and the error text. With no local address, as for dial, the peer alone is shown.
  EXPECT_EQ(failureText({"listen", "bind", EADDRINUSE, any, std::nullopt}),
            "listen udp 0.0.0.0:9981: bind: address already in use");
  EXPECT_EQ(failureText({"read", "recvfrom", ENOMEM, dual, std::nullopt}),
            "read udp [::]:9981: recvfrom: cannot allocate memory");
  EXPECT_EQ(failureText({"dial", "connect", ENETUNREACH, std::nullopt, peer}),
            "dial udp 192.0.2.9:9982: connect: network is unreachable");
  EXPECT_EQ(failureText({"write", "write", ECONNREFUSED, local, peer}),
            "write udp 192.0.2.1:40000->192.0.2.9:9982: write: connection refused");
  // An errno with no known message is shown as "errno" and the number.
  EXPECT_EQ(failureText({"listen", "socket", 4095, any, std::nullopt}),
            "listen udp 0.0.0.0:9981: socket: errno 4095");
}

TEST(FailureText, LongestTextFitsTheBound) {
  IpAddress ip = named(
      ipv6Address(v6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}), UINT32_MAX),
      "fifteen-chars-x");
  const SocketAddress longest{ip, INT64_MIN};
  std::size_t length = 0;
  // Scans every small errno, including -1 and 0, which print as numbers, so whichever message is
  // longest is measured with both addresses at full length.
  for (int error = -1; error < 4096; ++error) {
    length =
        std::max(length, failureText({"listen", "setsockopt", error, longest, longest}).size());
  }
  // INT_MIN gives the longest numeric form, "errno -2147483648".
  length =
      std::max(length, failureText({"listen", "setsockopt", INT_MIN, longest, longest}).size());
  EXPECT_LE(length, kMaxFailureText);
}

TEST(ErrnoText, LowerCaseLinuxMessagesOrNumber) {
  EXPECT_EQ(errnoText(EACCES), "permission denied");
  EXPECT_EQ(errnoText(EINVAL), "invalid argument");
  EXPECT_EQ(errnoText(EAFNOSUPPORT), "address family not supported by protocol");
  // Zero and negative values have no message and come out as numbers.
  EXPECT_EQ(errnoText(0), "errno 0");
  EXPECT_EQ(errnoText(-5), "errno -5");
}

TEST(ListenUdp, RefusesPortsOutsideTheUdpRangeBeforeAskingTheSystem) {
  for (std::int64_t port : {std::int64_t{-1}, std::int64_t{65536}, INT64_MAX}) {
    const auto result = listenUdp(port);
    ASSERT_FALSE(result);
    EXPECT_EQ(failureText(result.error()),
              "listen udp 0.0.0.0:" + std::to_string(port) + ": bind: invalid argument");
  }
}

}  // namespace
}  // namespace platform
