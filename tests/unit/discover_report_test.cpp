/*
 * Tests AnswerBook, which records raw replies by sender and round, keeps each sender's first
 * well-formed answer and counts the rounds it was seen in, keeps a limited number of malformed
 * answers, and counts senders and answers it could not keep. It also tests reportRows,
 * formatTable, formatJson and cutList, which turn the devices grouped by RoundDevices into a text
 * table and a JSON array. Sample chains device() and junk() calls into one book and builds a fresh
 * grouping on every table() or json() call. Rows are ordered by sender as numbers, IPv4 before
 * IPv6.
 */
#include "discover/views/report.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "discover/devices/device.h"
#include "discover/hearing/answer_book.h"
#include "text/escape.h"

namespace discover {
namespace {

using platform::IpAddress;

IpAddress v4(std::uint8_t last) {
  return platform::ipv4Address(192, 0, 2, last);
}

// Writes number big-endian into the last four bytes, so v6(258) is 2001:db8::102; each number
// gives a distinct sender.
IpAddress v6(std::uint32_t number) {
  std::array<std::uint8_t, 16> bytes{0x20, 0x01, 0x0d, 0xb8};
  for (int i = 0; i < 4; ++i) {
    bytes[15 - i] = static_cast<std::uint8_t>(number >> (8 * i));
  }
  return platform::ipv6Address(bytes);
}

// Sets the scope index and copies the zone name's characters into zoneName, which the formatters
// print after '%'.
IpAddress linkLocal(std::uint8_t last, std::uint32_t scope, const char* zone) {
  std::array<std::uint8_t, 16> bytes{0xfe, 0x80};
  bytes[15] = last;
  IpAddress ip = platform::ipv6Address(bytes, scope);
  std::copy_n(zone, std::char_traits<char>::length(zone), ip.zoneName.begin());
  return ip;
}

// Builds a well-formed reply line around the given MAC and IPv4 list.
std::string answer(std::string_view mac, std::string_view ips) {
  return "zozoVud mac: " + std::string(mac) + ",  ip: " + std::string(ips) + "\r\n";
}

const std::string kGood = answer("02:00:00:00:00:01", "192.0.2.1,198.51.100.1");

// Per sender, only the first well-formed answer is kept; later answers in the same round are
// repeats whatever they hold, and a later round only adds to seen.
TEST(DiscoverAnswerBook, KeepsTheFirstAnswerAndCountsRounds) {
  AnswerBook book;
  EXPECT_EQ(book.record(v4(10), 1, 502, kGood), Recorded::device);
  EXPECT_EQ(book.record(v4(10), 1, 1002, answer("02:00:00:00:00:02", "")), Recorded::repeat);
  EXPECT_EQ(book.record(v4(10), 1, 1003, "junk"), Recorded::repeat);
  EXPECT_EQ(book.record(v4(10), 3, 505, "junk"), Recorded::repeat);
  // Round 2 arrives after round 3 was recorded, and seen stays 2 below, so it is not counted.
  EXPECT_EQ(book.record(v4(10), 2, 505, kGood), Recorded::repeat);  // an older round
  // The same link-local address on another interface is another sender.
  EXPECT_EQ(book.record(linkLocal(9, 2, "eth0"), 1, 503, kGood), Recorded::device);
  // Scope 3 with eth1 is a third sender although the address bytes match.
  EXPECT_EQ(book.record(linkLocal(9, 3, "eth1"), 2, 504, kGood), Recorded::device);

  ASSERT_EQ(book.answers().size(), 3u);
  const Answer& first = book.answers()[0];
  EXPECT_EQ(first.mac, "02:00:00:00:00:01");
  EXPECT_EQ(first.ips, "192.0.2.1,198.51.100.1");
  // The first answer's 502 ms is kept; later replies do not change it.
  EXPECT_EQ(first.milliseconds, 502);
  EXPECT_EQ(first.seen, 2u);  // rounds 1 and 3
  EXPECT_EQ(book.answers()[2].seen, 1u);
  EXPECT_TRUE(book.malformed().empty());
}

// At most two senders of malformed answers are kept; later junk senders are counted in
// malformedNotKept, yet a good answer from any sender still becomes a device.
TEST(DiscoverAnswerBook, MalformedAnswersNeverHideADevice) {
  AnswerBook book(BookLimits{kMaxDevices, kMaxDeviceText, 2});
  EXPECT_EQ(book.record(v4(1), 1, 500, "junk"), Recorded::malformed);
  EXPECT_EQ(book.record(v4(2), 1, 500, std::string(1000, '\n')), Recorded::malformed);
  // Junk again from a kept sender in round 2 is a repeat and raises its seen count to 2.
  EXPECT_EQ(book.record(v4(2), 2, 500, "more junk"), Recorded::repeat);
  EXPECT_EQ(book.record(v4(3), 1, 500, "junk"), Recorded::notKept);
  EXPECT_EQ(book.record(v4(4), 1, 500, "junk"), Recorded::notKept);
  // Past the malformed limit, and from a sender that sent junk first.
  EXPECT_EQ(book.record(v4(3), 1, 501, kGood), Recorded::device);
  // Sender 1's good answer supersedes its kept junk.
  EXPECT_EQ(book.record(v4(1), 1, 502, kGood), Recorded::device);

  EXPECT_EQ(book.answers().size(), 2u);
  EXPECT_EQ(book.malformedNotKept(), 2u);
  ASSERT_EQ(book.malformed().size(), 2u);
  EXPECT_TRUE(book.malformed()[0].superseded);
  EXPECT_FALSE(book.malformed()[1].superseded);
  EXPECT_EQ(book.malformed()[1].shown,
            text::escapeBytes(std::string(kMaxMalformedBytesShown, '\n')) + "...");
  EXPECT_EQ(book.malformed()[1].seen, 2u);

  // The superseded malformed answer is not listed beside its sender's
  // device (one, answering from two addresses).
  const RoundDevices devices(book, {});
  const auto rows = reportRows(devices);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(platform::ipText(rows[0].sender()), "192.0.2.1");
  ASSERT_TRUE(rows[0].device);
  EXPECT_EQ(rows[0].device->addresses.size(), 2u);
  EXPECT_TRUE(rows[1].malformed);
}

// With room for three devices, senders four and five are counted, not kept; a kept sender still
// gets repeat, and junk is limited apart from devices.
TEST(DiscoverAnswerBook, SendersBeyondTheLimitsAreCounted) {
  AnswerBook bySenders(BookLimits{3, kMaxDeviceText, kMaxMalformedSenders});
  for (std::uint32_t i = 0; i < 5; ++i) {
    bySenders.record(v6(i), 1, 500, kGood);
  }
  EXPECT_EQ(bySenders.answers().size(), 3u);
  EXPECT_EQ(bySenders.devicesNotKept(), 2u);
  EXPECT_EQ(bySenders.record(v6(0), 2, 500, kGood), Recorded::repeat);
  EXPECT_EQ(bySenders.record(v6(9), 1, 500, "junk"), Recorded::malformed);

  // "02:00:00:00:00:01" and "192.0.2.1,198.51.100.1": 39 bytes each.
  AnswerBook byText(BookLimits{kMaxDevices, 80, kMaxMalformedSenders});
  for (std::uint32_t i = 0; i < 3; ++i) {
    byText.record(v6(i), 1, 500, kGood);
  }
  EXPECT_EQ(byText.answers().size(), 2u);
  EXPECT_EQ(byText.devicesNotKept(), 1u);
}

// 50000 senders, every thousandth with a 4000-address list, stay within the default limits.
TEST(DiscoverAnswerBook, HoldsManySendersAndLargeAnswers) {
  AnswerBook book;
  std::string ips;
  for (int i = 0; i < 4000; ++i) {
    ips += (i == 0 ? "" : ",") + std::string("198.51.100.") + std::to_string(i % 256);
  }
  const std::string large = answer("02:00:00:00:00:01", ips);
  for (std::uint32_t i = 0; i < 50'000; ++i) {
    ASSERT_EQ(book.record(v6(i), 1, 500, i % 1000 == 0 ? large : kGood), Recorded::device);
  }
  // Every seventh sender answers again in round 2: 49994 is 7 × 7142 and is seen twice, 49995 is
  // not.
  for (std::uint32_t i = 0; i < 50'000; i += 7) {
    ASSERT_EQ(book.record(v6(i), 2, 500, kGood), Recorded::repeat);
  }
  ASSERT_EQ(book.answers().size(), 50'000u);
  EXPECT_EQ(book.answers()[1000].ips, ips);
  EXPECT_EQ(book.answers()[49'999].ips, "192.0.2.1,198.51.100.1");
  EXPECT_EQ(book.answers()[49'994].seen, 2u);
  EXPECT_EQ(book.answers()[49'995].seen, 1u);
}

// Devices as the book keeps them, in the order given.
class Sample {
 public:
  // Records the same reply once for each of rounds 1 to rounds, so seen equals rounds.
  Sample& device(const IpAddress& sender, std::string_view mac, std::string_view ips, int ms,
                 std::uint32_t rounds = 1) {
    for (std::uint32_t round = 1; round <= rounds; ++round) {
      book.record(sender, round, ms, answer(mac, ips));
    }
    return *this;
  }
  // Junk is recorded in round 1 only.
  Sample& junk(const IpAddress& sender, std::string_view bytes, int ms) {
    book.record(sender, 1, ms, bytes);
    return *this;
  }
  std::string table(ReportStyle style = {}) {
    // Built on each call, so table and JSON reflect everything recorded so far.
    const RoundDevices devices(book, {});
    return formatTable(reportRows(devices), style);
  }
  std::string json(ReportStyle style = {}) {
    const RoundDevices devices(book, {});
    return formatJson(reportRows(devices), style);
  }

  AnswerBook book;
};

TEST(DiscoverOutput, TableHasTheIpv4ListLastAndSortsSendersAsNumbers) {
  Sample sample;
  sample.device(v4(100), "", "", 1200)
      .device(v4(9), "02:00:00:00:00:09", "192.0.2.1,198.51.100.1", 503)
      .junk(linkLocal(1, 2, "eth0"), std::string("bad \"x\"\\\r\n\0", 11), 507)
      .device(platform::ipv4Address(198, 51, 100, 1), "02:00:00:00:00:0a", "198.51.100.2", 510);
  EXPECT_EQ(sample.table(),
            "ADDRESS       MAC                MS    IPV4                             NOTE\n"
            "192.0.2.9     02:00:00:00:00:09  503   192.0.2.1,198.51.100.1\n"
            "192.0.2.100   -                  1200  -                                "
            "no IPv4 address\n"
            "198.51.100.1  02:00:00:00:00:0a  510   198.51.100.2\n"
            "fe80::1%eth0  malformed          507   \"bad \\x22x\\x22\\x5c\\x0d\\x0a\\x00\"\n");
  // An empty book gives no table at all, not even a header.
  EXPECT_EQ(Sample().table(), "");
}

// style.seen adds a SEEN column to the table and a "seen" field to each JSON object.
TEST(DiscoverOutput, RoundsAddASeenColumn) {
  Sample sample;
  sample.device(v4(9), "02:00:00:00:00:09", "192.0.2.9", 503, 3)
      .device(v4(10), "02:00:00:00:00:10", "192.0.2.10", 501, 1);
  EXPECT_EQ(sample.table({.seen = true}),
            "ADDRESS     MAC                MS   SEEN  IPV4\n"
            "192.0.2.9   02:00:00:00:00:09  503  3     192.0.2.9\n"
            "192.0.2.10  02:00:00:00:00:10  501  1     192.0.2.10\n");
  EXPECT_EQ(
      sample.json({.seen = true}),
      "[\n"
      "  {\"address\":\"192.0.2.9\",\"addresses\":[\"192.0.2.9\"],\"mac\":\"02:00:00:00:00:09\","
      "\"ips\":[\"192.0.2.9\"],\"ms\":503,\"seen\":3},\n"
      "  {\"address\":\"192.0.2.10\",\"addresses\":[\"192.0.2.10\"],\"mac\":\"02:00:00:00:00:10\","
      "\"ips\":[\"192.0.2.10\"],\"ms\":501,\"seen\":1}\n"
      "]\n");
}

// Whole items are kept while they and the tail " … +N" fit the width: 9 + 5 fits 14, but at 13 no
// item fits and only "… +2" is left; "1,2 … +10" is 3 + 6 = 9.
TEST(DiscoverOutput, ListsAreCutAfterAWholeItemAndCountTheRest) {
  const struct {
    std::string_view list;
    std::size_t width;
    std::string cell;
  } cases[] = {
      {"192.0.2.1,192.0.2.2", 19, "192.0.2.1,192.0.2.2"},
      {"", 0, ""},
      // The tail " … +1" takes five columns.
      {"192.0.2.1,192.0.2.2", 18, "192.0.2.1 \u2026 +1"},
      {"192.0.2.1,192.0.2.2", 14, "192.0.2.1 \u2026 +1"},
      {"192.0.2.1,192.0.2.2", 13, "\u2026 +2"},
      {"192.0.2.1,192.0.2.2,192.0.2.3", 28, "192.0.2.1,192.0.2.2 \u2026 +1"},
      {"192.0.2.1,192.0.2.2,192.0.2.3", 23, "192.0.2.1 \u2026 +2"},
      // A longer count takes a wider tail.
      {"1,2,3,4,5,6,7,8,9,10,11,12", 13, "1,2,3,4 \u2026 +8"},
      {"1,2,3,4,5,6,7,8,9,10,11,12", 12, "1,2,3,4 \u2026 +8"},
      {"1,2,3,4,5,6,7,8,9,10,11,12", 10, "1,2,3 \u2026 +9"},
      {"1,2,3,4,5,6,7,8,9,10,11,12", 9, "1,2 \u2026 +10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " in " + std::to_string(c.width));
    EXPECT_EQ(cutList(c.list, c.width), c.cell);
  }
}

// A 122-character MAC, 200 addresses and 300 bytes of junk overflow the table's cells; the JSON
// keeps them whole apart from the junk's stored cut.
TEST(DiscoverOutput, LongCellsAreCutInTheTableOnly) {
  std::string ips;
  for (int i = 1; i <= 200; ++i) {
    ips += (i == 1 ? "" : ",") + std::string("198.51.100.") + std::to_string(i);
  }
  std::string mac = "02";
  for (int i = 0; i < 40; ++i) {
    mac += ":0a";
  }
  Sample sample;
  sample.device(v4(9), mac, ips, 503).junk(v4(8), std::string(300, 'A'), 504);
  const std::string table = sample.table();
  // The cut MAC keeps kMaxCellWidth - 1 characters and adds one ellipsis, so a cut cell is
  // kMaxCellWidth columns wide.
  const std::string cutMac = mac.substr(0, kMaxCellWidth - 1) + "\u2026";
  // The IPv4 list is cut after a whole address and counts the rest.
  const std::string cutIps = "198.51.100.1,198.51.100.2,198.51.100.3,198.51.100.4 \u2026 +196";
  const std::string cutJunk = "\"" + std::string(kMaxCellWidth - 2, 'A') + "\u2026";
  const std::string pad(kMaxCellWidth - 1, ' ');
  // The MAC column is kMaxCellWidth wide plus two spaces: "MAC" (3) plus kMaxCellWidth - 1 spaces,
  // and "malformed" (9) plus kMaxCellWidth - 7.
  EXPECT_EQ(table, "ADDRESS    MAC" + pad + "MS   IPV4\n" + "192.0.2.8  malformed" +
                       std::string(kMaxCellWidth - 7, ' ') + "504  " + cutJunk + "\n" +
                       "192.0.2.9  " + cutMac + "  503  " + cutIps + "\n");

  const std::string json = sample.json();
  EXPECT_NE(json.find("\"mac\":\"" + mac + "\""), std::string::npos);
  EXPECT_NE(json.find("\"198.51.100.200\"]"), std::string::npos);
  // The junk in JSON is the stored 256 bytes followed by "...".
  EXPECT_NE(json.find(std::string(256, 'A') + "...\""), std::string::npos);
}

// The table joins a device's notes with "; " in a last NOTE column; JSON gives them as a "notes"
// array only when there are any, so device 30 ends at "ms".
TEST(DiscoverOutput, ConflictsGetANoteColumnLast) {
  Sample sample;
  sample.device(v4(9), "02:00:00:00:00:09", "192.0.2.9", 503)
      .device(v4(20), "02:00:00:00:00:09", "192.0.2.20,192.0.2.9", 505)
      .device(v4(30), "02:00:00:00:00:30", "192.0.2.30", 507);
  EXPECT_EQ(sample.table(),
            "ADDRESS     MAC                MS   IPV4                  NOTE\n"
            "192.0.2.9   02:00:00:00:00:09  503  192.0.2.9             "
            "MAC also claimed by 192.0.2.20; IPv4 192.0.2.9 also claimed by 192.0.2.20\n"
            "192.0.2.20  02:00:00:00:00:09  505  192.0.2.20,192.0.2.9  "
            "MAC also claimed by 192.0.2.9; IPv4 192.0.2.9 also claimed by 192.0.2.9\n"
            "192.0.2.30  02:00:00:00:00:30  507  192.0.2.30\n");
  EXPECT_NE(sample.json().find("\"ms\":503,\"notes\":[\"MAC also claimed by 192.0.2.20\","
                               "\"IPv4 192.0.2.9 also claimed by 192.0.2.20\"]},\n"),
            std::string::npos);
  EXPECT_NE(sample.json().find("\"ms\":507}\n"), std::string::npos);
}

// Escaped zone names are also used for sorting width: the ADDRESS column is sized to the escaped
// text.
TEST(DiscoverOutput, ZoneNamesThatAreNotPrintableAreEscaped) {
  // An interface name may hold any byte but '/', ':' and white space.
  Sample sample;
  sample.device(linkLocal(1, 2, "a\x1b[2J\"\\"), "02:00:00:00:00:01", "192.0.2.1,198.51.100.1", 7)
      .device(v4(5), "02:00:00:00:00:01", "192.0.2.5", 9);
  // The table writes control bytes, quote and backslash as \xNN, both in the ADDRESS cell and
  // inside the note naming that sender.
  EXPECT_EQ(sample.table(),
            "ADDRESS                   MAC                MS  IPV4                    NOTE\n"
            "192.0.2.5                 02:00:00:00:00:01  9   192.0.2.5               "
            "MAC also claimed by fe80::1%a\\x1b[2J\\x22\\x5c\n"
            "fe80::1%a\\x1b[2J\\x22\\x5c  02:00:00:00:00:01  7   192.0.2.1,198.51.100.1  "
            "MAC also claimed by 192.0.2.5\n");
  EXPECT_NE(sample.json().find("  "
                               "{\"address\":\"fe80::1%a\\u001b[2J\\\"\\\\\",\"addresses\":[\"fe80:"
                               ":1%a\\u001b[2J\\\"\\\\\"],\"mac\":\"02:00:00:00:00:01\","
                               "\"ips\":[\"192.0.2.1\",\"198.51.100.1\"],\"ms\":7,"
                               "\"notes\":[\"MAC also claimed by 192.0.2.5\"]}\n"),
            std::string::npos)
      << sample.json();
}

// Each row is one object on its own line, indented two spaces and comma-separated; an empty MAC is
// "", an empty list [], and a malformed row's escapeBytes text is escaped again for JSON, doubling
// its backslashes.
TEST(DiscoverOutput, JsonIsOneEscapedArray) {
  Sample sample;
  sample.device(v4(9), "02:00:00:00:00:01", "192.0.2.1,198.51.100.1", 503)
      .device(v4(100), "", "", 1200)
      .junk(linkLocal(1, 2, "eth0"), std::string("bad \"x\"\\\r\n\0", 11), 7);
  EXPECT_EQ(
      sample.json(),
      "[\n"
      "  {\"address\":\"192.0.2.9\",\"addresses\":[\"192.0.2.9\"],\"mac\":\"02:00:00:00:00:01\","
      "\"ips\":[\"192.0.2.1\",\"198.51.100.1\"],\"ms\":503},\n"
      "  "
      "{\"address\":\"192.0.2.100\",\"addresses\":[\"192.0.2.100\"],\"mac\":\"\",\"ips\":[],\"ms\":"
      "1200,\"notes\":[\"no IPv4 address\"]},\n"
      "  {\"address\":\"fe80::1%eth0\","
      "\"malformed\":\"bad \\\\x22x\\\\x22\\\\x5c\\\\x0d\\\\x0a\\\\x00\",\"ms\":7}\n"
      "]\n");
  // An empty book still yields a valid empty array.
  EXPECT_EQ(Sample().json(), "[]\n");
}

}  // namespace
}  // namespace discover
