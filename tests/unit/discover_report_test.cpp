#include "discover/report.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace discover {
namespace {

using platform::IpAddress;

IpAddress v4(std::uint8_t last) {
  return platform::ipv4Address(192, 0, 2, last);
}

IpAddress linkLocal(std::uint8_t last, std::uint32_t scope, const char* zone) {
  std::array<std::uint8_t, 16> bytes{0xfe, 0x80};
  bytes[15] = last;
  IpAddress ip = platform::ipv6Address(bytes, scope);
  std::copy_n(zone, std::char_traits<char>::length(zone), ip.zoneName.begin());
  return ip;
}

const std::string kGood = "zozoVud mac: 02:00:00:00:00:01,  ip: 192.0.2.1,198.51.100.1\r\n";

TEST(DiscoverAnswers, FirstAnswerOfASenderIsKept) {
  std::vector<Answer> answers;
  EXPECT_TRUE(recordAnswer(answers, makeAnswer(v4(9), 501, "junk")));
  EXPECT_TRUE(recordAnswer(answers, makeAnswer(v4(10), 502, kGood)));
  EXPECT_FALSE(recordAnswer(answers, makeAnswer(v4(9), 1001, kGood)));
  EXPECT_FALSE(recordAnswer(answers, makeAnswer(v4(10), 1002, "junk")));
  // The same link-local address on another interface is another sender.
  EXPECT_TRUE(recordAnswer(answers, makeAnswer(linkLocal(9, 2, "eth0"), 503, kGood)));
  EXPECT_TRUE(recordAnswer(answers, makeAnswer(linkLocal(9, 3, "eth1"), 504, kGood)));
  EXPECT_FALSE(recordAnswer(answers, makeAnswer(linkLocal(9, 3, "eth1"), 1004, "junk")));

  ASSERT_EQ(answers.size(), 4u);
  EXPECT_FALSE(answers[0].device);
  EXPECT_EQ(answers[0].malformed, "junk");
  EXPECT_EQ(answers[0].milliseconds, 501);
  ASSERT_TRUE(answers[1].device);
  EXPECT_EQ(answers[1].milliseconds, 502);
  EXPECT_EQ(answers[3].milliseconds, 504);
}

TEST(DiscoverAnswers, SendersBeyondTheLimitAreIgnored) {
  std::vector<Answer> answers;
  for (std::size_t i = 0; i < kMaxAnswers; ++i) {
    std::array<std::uint8_t, 16> bytes{0x20, 0x01, 0x0d, 0xb8};
    bytes[14] = static_cast<std::uint8_t>(i >> 8);
    bytes[15] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(recordAnswer(answers, makeAnswer(platform::ipv6Address(bytes), 1, kGood)));
  }
  EXPECT_FALSE(recordAnswer(answers, makeAnswer(v4(1), 1, kGood)));
  EXPECT_EQ(answers.size(), kMaxAnswers);
}

TEST(DiscoverAnswers, LongMalformedAnswersAreCut) {
  const std::string exact(kMaxMalformedBytesShown, '\n');
  EXPECT_EQ(makeAnswer(v4(1), 1, exact).malformed, escapeBytes(exact));
  EXPECT_EQ(makeAnswer(v4(1), 1, exact + "x").malformed, escapeBytes(exact) + "...");
}

TEST(DiscoverAnswers, SortsSendersAsNumbers) {
  std::vector<Answer> answers;
  for (const IpAddress& ip : {linkLocal(1, 3, "eth1"), v4(100), linkLocal(1, 2, "eth0"), v4(9),
                              platform::ipv6Address({0x20, 0x01, 0x0d, 0xb8}),
                              platform::ipv4Address(198, 51, 100, 1), v4(10)}) {
    recordAnswer(answers, makeAnswer(ip, 1, kGood));
  }
  sortBySender(answers);
  std::vector<std::string> order;
  for (const Answer& answer : answers) {
    order.push_back(platform::ipText(answer.sender));
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"192.0.2.9", "192.0.2.10", "192.0.2.100", "198.51.100.1",
                                      "2001:db8::", "fe80::1%eth0", "fe80::1%eth1"}));
}

TEST(DiscoverAnswers, DeviceFoundOnlyWithAWellFormedAnswer) {
  EXPECT_FALSE(anyDevice({}));
  const std::vector<Answer> junk = {makeAnswer(v4(1), 1, "junk"), makeAnswer(v4(2), 1, "")};
  EXPECT_FALSE(anyDevice(junk));
  const std::vector<Answer> mixed = {makeAnswer(v4(1), 1, "junk"), makeAnswer(v4(2), 1, kGood)};
  EXPECT_TRUE(anyDevice(mixed));
}

std::vector<Answer> sample() {
  return {
      makeAnswer(v4(9), 503, kGood),
      makeAnswer(v4(100), 1200, "zozoVud mac: ,  ip: \r\n"),
      makeAnswer(linkLocal(1, 2, "eth0"), 7, std::string("bad \"x\"\\\r\n\0", 11)),
  };
}

TEST(DiscoverOutput, TableHasAHeaderAndPaddedColumns) {
  EXPECT_EQ(formatTable(sample()),
            "ADDRESS       MAC                IPV4                             MS\n"
            "192.0.2.9     02:00:00:00:00:01  192.0.2.1,198.51.100.1           503\n"
            "192.0.2.100   -                  -                                1200\n"
            "fe80::1%eth0  malformed          \"bad \\x22x\\x22\\x5c\\x0d\\x0a\\x00\"  7\n");
  EXPECT_EQ(formatTable({}), "");
}

TEST(DiscoverOutput, ZoneNamesThatAreNotPrintableAreEscaped) {
  // An interface name may hold any byte but '/', ':' and white space.
  const std::vector<Answer> answers = {makeAnswer(linkLocal(1, 2, "a\x1b[2J\"\\"), 7, kGood)};
  EXPECT_EQ(formatTable(answers),
            "ADDRESS                   MAC                IPV4                    MS\n"
            "fe80::1%a\\x1b[2J\\x22\\x5c  02:00:00:00:00:01  192.0.2.1,198.51.100.1  7\n");
  EXPECT_EQ(formatJson(answers),
            "[\n"
            "  {\"address\":\"fe80::1%a\\u001b[2J\\\"\\\\\",\"mac\":\"02:00:00:00:00:01\","
            "\"ips\":[\"192.0.2.1\",\"198.51.100.1\"],\"ms\":7}\n"
            "]\n");
}

TEST(DiscoverOutput, JsonIsOneEscapedArray) {
  EXPECT_EQ(formatJson(sample()),
            "[\n"
            "  {\"address\":\"192.0.2.9\",\"mac\":\"02:00:00:00:00:01\","
            "\"ips\":[\"192.0.2.1\",\"198.51.100.1\"],\"ms\":503},\n"
            "  {\"address\":\"192.0.2.100\",\"mac\":\"\",\"ips\":[],\"ms\":1200},\n"
            "  {\"address\":\"fe80::1%eth0\","
            "\"malformed\":\"bad \\\\x22x\\\\x22\\\\x5c\\\\x0d\\\\x0a\\\\x00\",\"ms\":7}\n"
            "]\n");
  EXPECT_EQ(formatJson({}), "[]\n");
}

TEST(DiscoverOutput, MalformedBytesAreEscapedToPlainPrintableText) {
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

TEST(DiscoverOutput, JsonStringsEscapeQuotesBackslashesAndControls) {
  EXPECT_EQ(jsonString(""), "\"\"");
  EXPECT_EQ(jsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(jsonString(std::string("\n\x01\0\x7f\xe9", 5)),
            "\"\\u000a\\u0001\\u0000\\u007f\\u00e9\"");
}

}  // namespace
}  // namespace discover
