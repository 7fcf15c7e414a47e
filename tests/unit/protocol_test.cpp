/*
 * Tests the discovery protocol's wire texts. isRequest accepts only the exact request bytes.
 * buildReply wraps a hardware address text and a comma-joined IPv4 text in fixed labels ending in
 * CRLF. parseReply and its borrowing twin parseReplyView undo buildReply. The round-trip test
 * feeds every built reply back to both parsers. The refusal test holds both parsers to the same
 * strict grammar.
 */
#include "protocol/discovery.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

// gtest finds this overload through the argument's namespace, so a failed comparison of
// DeviceReply values prints both fields instead of raw bytes.
void PrintTo(const DeviceReply& reply, std::ostream* out) {
  *out << "{mac " << testing::PrintToString(reply.mac) << ", ips "
       << testing::PrintToString(reply.ips) << '}';
}

namespace {

// Views the string's own bytes without copying, so the span is only valid while `text` lives.
std::span<const std::byte> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// Builds the comma-separated form buildReply takes for its addresses; an empty list gives an empty
// string, as the empty-list round trip needs.
std::string joined(const std::vector<std::string>& texts) {
  std::string text;
  for (const std::string& item : texts) {
    // The first item gets no separator: {"a", "b"} becomes "a" then "a,b".
    text.append(text.empty() ? "" : ",").append(item);
  }
  return text;
}

// Only the exact byte sequence counts: a missing last byte, a trailing newline or NUL, a changed
// letter case, or a leading space each makes it an ordinary datagram.
TEST(ProtocolRequest, OnlyTheExactRequestBytes) {
  const std::string request(kRequest);
  const struct {
    std::string datagram;
    bool isRequest;
  } cases[] = {
      {request, true},
      {"", false},
      {request.substr(0, request.size() - 1), false},
      {request + "\n", false},
      {request + std::string(1, '\0'), false},
      {"tesmivar seek", false},
      {"Tesmivar seeK", false},
      {" Tesmivar see", false},
  };
  for (const auto& c : cases) {
    // Prints the failing datagram, with escapes for the NUL case, beside any failure from the
    // loop.
    SCOPED_TRACE(testing::PrintToString(c.datagram));
    EXPECT_EQ(isRequest(asBytes(c.datagram)), c.isRequest);
  }
}

TEST(ProtocolReply, BuildsTheLabelsAroundTheTexts) {
  // The layout is the label, "mac: ", the address, a comma, two spaces, "ip: ", the list, and
  // CRLF.
  EXPECT_EQ(buildReply("02:00:5e:00:53:01", "192.0.2.1,198.51.100.7"),
            "zozoVud mac: 02:00:5e:00:53:01,  ip: 192.0.2.1,198.51.100.7\r\n");
  // Empty texts still get every label, which the parser must accept back.
  EXPECT_EQ(buildReply("", ""), "zozoVud mac: ,  ip: \r\n");
}

// Every combination of a hardware address and an IPv4 list, the empty ones
// included, reads back as it was built.
TEST(ProtocolReply, ParserReadsBackWhatTheBuilderWrote) {
  // The lengths run from none, through a single group, up to 32 bytes.
  const std::vector<std::string> macs = {
      "",
      "ab",
      "02:00:5e:00:53:01",
      "00:11:22:33:44:55:66:77",
      // 20 bytes, as an InfiniBand link reports.
      "80:00:00:48:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:bc:de",
      // 32 bytes, the longest hardware address the kernel reports.
      "ff:ee:dd:cc:bb:aa:99:88:77:66:55:44:33:22:11:00:"
      "ff:ee:dd:cc:bb:aa:99:88:77:66:55:44:33:22:11:00",
  };
  // The lists cover none, the extreme addresses, several, and a repeated one, which must come back
  // repeated rather than merged.
  const std::vector<std::vector<std::string>> ipLists = {
      {},
      {"192.0.2.1"},
      {"0.0.0.0"},
      {"255.255.255.255"},
      {"192.0.2.1", "198.51.100.255", "10.0.0.9"},
      {"192.0.2.1", "192.0.2.1"},
  };
  for (const std::string& mac : macs) {
    for (const std::vector<std::string>& ips : ipLists) {
      // Every pairing goes through the builder and then through both parsers.
      const std::string reply = buildReply(mac, joined(ips));
      SCOPED_TRACE(testing::PrintToString(reply));
      // parseReply splits the addresses into a vector, while the view keeps them as the one
      // comma-joined text.
      EXPECT_EQ(parseReply(reply), (DeviceReply{mac, ips}));
      const std::optional<ReplyView> view = parseReplyView(reply);
      // ASSERT ends the test, so an empty optional is never dereferenced below.
      ASSERT_TRUE(view);
      EXPECT_EQ(view->mac, mac);
      EXPECT_EQ(view->ips, joined(ips));
    }
  }
}

TEST(ProtocolReply, ParserRefusesAnythingButAWellFormedReply) {
  // Each entry breaks one rule. The rules are exactly one closing CRLF, the exact label case and
  // spacing, lower-case two-digit hex groups joined by single colons, dotted decimal without
  // leading zeros, signs or IPv6, commas without spaces or empty items, and no NUL. The last entry
  // is built with its length so the embedded NUL stays in the string.
  const std::string refused[] = {
      "",
      "zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\n",
      "zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\n\r\n",
      "zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\nx",
      "zozovud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\n",
      " zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1\r\n",
      "zozoVud mac: 02:00:00:00:00:01, ip: 192.0.2.1\r\n",
      "zozoVud mac: 02:00:00:00:00:01,  ip:192.0.2.1\r\n",
      "zozoVud mac: 02:00:00:00:00:01\r\n",
      "zozoVud mac: 02:00:00:00:00:0A,  ip: \r\n",
      "zozoVud mac: 02:00:00:00:00:0g,  ip: \r\n",
      "zozoVud mac: 02:00:00:00:00:1,  ip: \r\n",
      "zozoVud mac: 02-00-00-00-00-01,  ip: \r\n",
      "zozoVud mac: 02:00:00:00:00:01:,  ip: \r\n",
      "zozoVud mac: :02,  ip: \r\n",
      "zozoVud mac: 02:00,  ip: 192.0.2.1,  ip: 192.0.2.2\r\n",
      "zozoVud mac: ,  ip: 192.0.2.256\r\n",
      "zozoVud mac: ,  ip: 192.0.2.01\r\n",
      "zozoVud mac: ,  ip: 192.0.2\r\n",
      "zozoVud mac: ,  ip: 192.0.2.1.5\r\n",
      "zozoVud mac: ,  ip: 192.0.2.\r\n",
      "zozoVud mac: ,  ip: 192.0..1\r\n",
      "zozoVud mac: ,  ip: +92.0.2.1\r\n",
      "zozoVud mac: ,  ip: 192.0.2.1,\r\n",
      "zozoVud mac: ,  ip: ,192.0.2.1\r\n",
      "zozoVud mac: ,  ip: 192.0.2.1,,192.0.2.2\r\n",
      "zozoVud mac: ,  ip: 192.0.2.1, 192.0.2.2\r\n",
      "zozoVud mac: ,  ip: 2001:db8::1\r\n",
      std::string("zozoVud mac: ,  ip: 192.0.2.1\0\r\n", 32),
  };
  for (const std::string& bytes : refused) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    // Both parsers must refuse the same inputs.
    EXPECT_EQ(parseReply(bytes), std::nullopt);
    EXPECT_EQ(parseReplyView(bytes).has_value(), false);
  }
}

}  // namespace
}  // namespace protocol
