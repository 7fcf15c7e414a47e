/*
 * Tests parseReply and parseReplyView, which accept one exact reply line: the fixed prefix, " mac:
 * ", a lowercase colon-separated hex link-layer address of any length or nothing, ",  ip: " with
 * two spaces, a comma-separated list of dotted IPv4 addresses without leading zeros or signs, and
 * one closing CRLF with nothing after it. Both parsers must accept and refuse the same inputs. It
 * also tests escapeBytes, which keeps printable ASCII except backslash and double quote and writes
 * every other byte as \xNN.
 */
#include "discover/reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace discover {
namespace {

// An empty expected value means the bytes must be refused.
struct ReplyCase {
  std::string bytes;
  std::optional<DeviceReply> expected;
};

TEST(DiscoverReply, AcceptsExactlyTheWellFormedAnswer) {
  // Accepted forms come first, then refusals for each rule: a bare LF, extra bytes after CRLF,
  // case changes, one space before "ip:", uppercase or single-digit hex, stray colons, octets
  // above 255, short or long addresses, empty list items, spaces in the list, IPv6, and an
  // embedded NUL.
  const ReplyCase cases[] = {
      {"zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\n",
       DeviceReply{"02:00:00:00:00:01", {"192.0.2.1"}}},
      {"zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1,198.51.100.255,0.0.0.0\r\n",
       DeviceReply{"02:00:00:00:00:01", {"192.0.2.1", "198.51.100.255", "0.0.0.0"}}},
      {"zozoVud mac: 02:00:00:00:00:01,  ip: \r\n", DeviceReply{"02:00:00:00:00:01", {}}},
      {"zozoVud mac: ,  ip: 192.0.2.1\r\n", DeviceReply{"", {"192.0.2.1"}}},
      {"zozoVud mac: ,  ip: \r\n", DeviceReply{"", {}}},
      // Link-layer addresses of other lengths are written the same way.
      {"zozoVud mac: ab,  ip: \r\n", DeviceReply{"ab", {}}},
      {"zozoVud mac: 00:11:22:33:44:55:66:77,  ip: \r\n",
       DeviceReply{"00:11:22:33:44:55:66:77", {}}},

      {"", std::nullopt},
      {"zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\n", std::nullopt},
      {"zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\n\r\n", std::nullopt},
      {"zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\nx", std::nullopt},
      {"zozovud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\n", std::nullopt},
      {" zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\n", std::nullopt},
      {"zozoVud mac: 02:00:00:00:00:01, ip: 192.0.2.1\r\n", std::nullopt},
      {"zozoVud mac: 02:00:00:00:00:01,  ip:192.0.2.1\r\n", std::nullopt},
      {"zozoVud mac: 02:00:00:00:00:01\r\n", std::nullopt},
      {"zozoVud mac: 02:00:00:00:00:0A,  ip: \r\n", std::nullopt},
      {"zozoVud mac: 02:00:00:00:00:0g,  ip: \r\n", std::nullopt},
      {"zozoVud mac: 02:00:00:00:00:1,  ip: \r\n", std::nullopt},
      {"zozoVud mac: 02-00-00-00-00-01,  ip: \r\n", std::nullopt},
      {"zozoVud mac: 02:00:00:00:00:01:,  ip: \r\n", std::nullopt},
      {"zozoVud mac: :02,  ip: \r\n", std::nullopt},
      {"zozoVud mac: 02:00,  ip: 192.0.2.1,  ip: 192.0.2.2\r\n", std::nullopt},
      {"zozoVud mac: ,  ip: 192.0.2.256\r\n", std::nullopt},
      {"zozoVud mac: ,  ip: 192.0.2.01\r\n", std::nullopt},
      {"zozoVud mac: ,  ip: 192.0.2\r\n", std::nullopt},
      {"zozoVud mac: ,  ip: 192.0.2.1.5\r\n", std::nullopt},
      {"zozoVud mac: ,  ip: 192.0.2.\r\n", std::nullopt},
      {"zozoVud mac: ,  ip: 192.0..1\r\n", std::nullopt},
      {"zozoVud mac: ,  ip: +92.0.2.1\r\n", std::nullopt},
      {"zozoVud mac: ,  ip: 192.0.2.1,\r\n", std::nullopt},
      {"zozoVud mac: ,  ip: ,192.0.2.1\r\n", std::nullopt},
      {"zozoVud mac: ,  ip: 192.0.2.1,,192.0.2.2\r\n", std::nullopt},
      {"zozoVud mac: ,  ip: 192.0.2.1, 192.0.2.2\r\n", std::nullopt},
      {"zozoVud mac: ,  ip: 2001:db8::1\r\n", std::nullopt},
      {std::string("zozoVud mac: ,  ip: 192.0.2.1\0\r\n", 32), std::nullopt},
  };
  for (const ReplyCase& c : cases) {
    // The bytes are traced escaped so CR, LF and NUL are readable in a failure.
    SCOPED_TRACE(escapeBytes(c.bytes));
    const std::optional<DeviceReply> reply = parseReply(c.bytes);
    // Asserted so a refused case never reaches the field checks below.
    ASSERT_EQ(reply.has_value(), c.expected.has_value());
    // The view-based parser must agree on acceptance; only parseReply's fields are compared.
    ASSERT_EQ(parseReplyView(c.bytes).has_value(), c.expected.has_value());
    if (reply) {
      EXPECT_EQ(reply->mac, c.expected->mac);
      EXPECT_EQ(reply->ips, c.expected->ips);
    }
  }
}

// Space and "~!" pass unchanged, while CR, LF, control bytes, DEL, bytes from 0x80, backslash and
// double quote become \xNN with lowercase hex.
TEST(DiscoverReply, EscapesEverythingButPlainPrintableText) {
  const struct {
    std::string bytes;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"plain text ~!", "plain text ~!"},
      {"a\r\n", "a\\x0d\\x0a"},
      {std::string("\0\x1f\x7f\x80\xff", 5), "\\x00\\x1f\\x7f\\x80\\xff"},
      {"\\x41 \"q\"", "\\x5cx41 \\x22q\\x22"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeBytes(c.bytes), c.escaped);
  }
}

}  // namespace
}  // namespace discover
