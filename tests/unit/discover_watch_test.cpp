#include "discover/devices/watch.h"
#include "discover/views/watch_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/resolve.h"

namespace discover {
namespace {

// A device as one round hears it, in texts.
struct Answered {
  std::string mac;
  std::string ips;
  std::vector<std::string> addresses;  // IP literals it answered from
  std::vector<std::string> links;
};

struct Step {
  std::vector<Answered> round;
  std::vector<std::string> events;  // as eventText writes them
  bool lossy = false;               // the system dropped datagrams in this round
};

// "<mark> <mac or -> <ips or -> <addresses, heard ones first> via <links>".
std::string eventText(const WatchEvent& event) {
  const WatchedDevice& device = event.device;
  std::string text(1, eventMark(event.kind));
  text.append(" ").append(device.mac.empty() ? "-" : device.mac);
  text.append(" ").append(device.ips.empty() ? "-" : device.ips);
  for (const auto& address : device.addresses) {
    text.append(" ").append(platform::ipText(address.value));
  }
  text.append(" via");
  for (const auto& link : device.links) {
    text.append(" ").append(link.value);
  }
  return text;
}

// Feeds the rounds to one Watch and compares each round's events.
void expectEvents(const std::vector<Step>& steps, std::uint32_t goneAfter = kDefaultGoneAfter) {
  Watch watch(goneAfter);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("round " + std::to_string(i + 1));
    // Storage the sightings view, as a round's book would hold it.
    std::vector<std::vector<platform::IpAddress>> addresses;
    std::vector<std::vector<std::string_view>> links;
    for (const Answered& device : steps[i].round) {
      auto& ips = addresses.emplace_back();
      for (const std::string& text : device.addresses) {
        const auto ip = platform::resolveLiteral(text);
        ASSERT_TRUE(ip) << text;
        ips.push_back(*ip);
      }
      links.emplace_back(device.links.begin(), device.links.end());
    }
    std::vector<Sighting> round;
    for (std::size_t d = 0; d < steps[i].round.size(); ++d) {
      round.push_back(
          {steps[i].round[d].mac, steps[i].round[d].ips, addresses[d], links[d], 0, {}});
    }
    std::vector<std::string> events;
    for (const WatchEvent& event : watch.update(round, !steps[i].lossy)) {
      events.push_back(eventText(event));
    }
    EXPECT_EQ(events, steps[i].events);
  }
}

const Answered kA{"02:00:00:00:00:0a", "192.0.2.10", {"192.0.2.10"}, {"eth0"}};
const Answered kB{"02:00:00:00:00:0b", "192.0.2.11", {"192.0.2.11"}, {"eth0"}};

TEST(DiscoverWatch, AppearGoneAndBack) {
  expectEvents({
      {{kA, kB},
       {"+ 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 via eth0",
        "+ 02:00:00:00:00:0b 192.0.2.11 192.0.2.11 via eth0"}},
      {{kB, kA}, {}},
      // A misses two rounds, answers, misses two again: never three in a row.
      {{kB}, {}},
      {{kB}, {}},
      {{kA, kB}, {}},
      {{kB}, {}},
      {{kB}, {}},
      // The third round in a row.
      {{kB}, {"- 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 via eth0"}},
      {{kB}, {}},
      // Back after it had gone: a new appearance.
      {{kA, kB}, {"+ 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 via eth0"}},
      // Both gone at once, in the order they were followed.
      {{}, {}},
      {{}, {}},
      {{},
       {"- 02:00:00:00:00:0b 192.0.2.11 192.0.2.11 via eth0",
        "- 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 via eth0"}},
      {{}, {}},
  });
}

TEST(DiscoverWatch, GoneAfterTheRoundsAsked) {
  expectEvents({{{kA}, {"+ 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 via eth0"}},
                {{}, {"- 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 via eth0"}}},
               1);
  expectEvents({{{kA}, {"+ 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 via eth0"}},
                {{}, {}},
                {{}, {}},
                {{}, {}},
                {{}, {"- 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 via eth0"}}},
               4);
}

TEST(DiscoverWatch, RoundsThatLostDatagramsCountForNobodysAbsence) {
  expectEvents({
      {{kA, kB},
       {"+ 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 via eth0",
        "+ 02:00:00:00:00:0b 192.0.2.11 192.0.2.11 via eth0"}},
      {{kB}, {}},
      {{kB}, {}, true},
      {{kB}, {}, true},
      {{kB}, {}},
      {{kB}, {"- 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 via eth0"}},
  });
  // Nor for an address or link: a lost answer over IPv6 changes nothing.
  const Answered both{"02:00:00:00:00:0a", "192.0.2.10", {"192.0.2.10", "fe80::a%2"}, {"eth0"}};
  expectEvents({{{both}, {"+ 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 fe80::a%2 via eth0"}},
                {{kA}, {}, true},
                {{kA}, {}, true},
                {{kA}, {}, true},
                {{both}, {}}},
               1);
}

TEST(DiscoverWatch, ChangesOfTheIpv4ListAddressesAndLinks) {
  const Answered renumbered{"02:00:00:00:00:0a", "192.0.2.20", {"192.0.2.20"}, {"eth0"}};
  const Answered secondAddress{
      "02:00:00:00:00:0a", "192.0.2.20,198.51.100.20", {"192.0.2.20"}, {"eth0"}};
  const Answered overIpv6Too{"02:00:00:00:00:0a",
                             "192.0.2.20,198.51.100.20",
                             {"192.0.2.20", "2001:db8::20"},
                             {"eth0", "eth1"}};
  expectEvents({
      {{kA, kB},
       {"+ 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 via eth0",
        "+ 02:00:00:00:00:0b 192.0.2.11 192.0.2.11 via eth0"}},
      // A new lease: the same device changed, from a new address. The old
      // one is kept, after the one heard, until it goes unheard for the
      // rounds a device takes to go.
      {{renumbered, kB}, {"~ 02:00:00:00:00:0a 192.0.2.20 192.0.2.20 192.0.2.10 via eth0"}},
      {{renumbered, kB}, {}},
      {{renumbered, kB}, {"~ 02:00:00:00:00:0a 192.0.2.20 192.0.2.20 via eth0"}},
      {{secondAddress, kB}, {"~ 02:00:00:00:00:0a 192.0.2.20,198.51.100.20 192.0.2.20 via eth0"}},
      {{overIpv6Too, kB},
       {"~ 02:00:00:00:00:0a 192.0.2.20,198.51.100.20 192.0.2.20 2001:db8::20 via eth0 eth1"}},
      // The answer time alone is no change.
      {{secondAddress, kB}, {}},
      {{secondAddress, kB}, {}},
      {{secondAddress, kB}, {"~ 02:00:00:00:00:0a 192.0.2.20,198.51.100.20 192.0.2.20 via eth0"}},
  });
}

TEST(DiscoverWatch, DevicesClaimingOneHardwareAddressAreFollowedApart) {
  const std::string mac = "02:00:00:00:00:0c";
  const Answered first{mac, "192.0.2.30", {"192.0.2.30"}, {"eth0"}};
  const Answered second{mac, "192.0.2.31", {"192.0.2.31"}, {"eth0"}};
  // The first gains an address and answers from the same one: matched by it.
  const Answered firstGrown{mac, "192.0.2.30,198.51.100.30", {"192.0.2.30"}, {"eth0"}};
  // Both renumbered from new senders: nothing tells which is which.
  const Answered third{mac, "192.0.2.40", {"192.0.2.40"}, {"eth0"}};
  const Answered fourth{mac, "192.0.2.41", {"192.0.2.41"}, {"eth0"}};
  expectEvents({
      {{first}, {"+ 02:00:00:00:00:0c 192.0.2.30 192.0.2.30 via eth0"}},
      // A second claimant comes: the first keeps its identity.
      {{second, first}, {"+ 02:00:00:00:00:0c 192.0.2.31 192.0.2.31 via eth0"}},
      {{firstGrown, second}, {"~ 02:00:00:00:00:0c 192.0.2.30,198.51.100.30 192.0.2.30 via eth0"}},
      // The second stops answering; the first answers alone, not taken for it.
      {{firstGrown}, {}},
      {{firstGrown}, {}},
      {{firstGrown}, {"- 02:00:00:00:00:0c 192.0.2.31 192.0.2.31 via eth0"}},
      {{firstGrown, second}, {"+ 02:00:00:00:00:0c 192.0.2.31 192.0.2.31 via eth0"}},
      {{third, fourth},
       {"+ 02:00:00:00:00:0c 192.0.2.40 192.0.2.40 via eth0",
        "+ 02:00:00:00:00:0c 192.0.2.41 192.0.2.41 via eth0"}},
      {{third, fourth}, {}},
      {{third, fourth},
       {"- 02:00:00:00:00:0c 192.0.2.30,198.51.100.30 192.0.2.30 via eth0",
        "- 02:00:00:00:00:0c 192.0.2.31 192.0.2.31 via eth0"}},
  });
}

TEST(DiscoverWatch, DevicesWithoutHardwareAddressAreToldApartByTheirAnswers) {
  const Answered first{"", "192.0.2.50", {"192.0.2.50"}, {"eth0"}};
  const Answered second{"", "192.0.2.51", {"192.0.2.51"}, {"eth0"}};
  const Answered secondMoved{"", "192.0.2.52", {"192.0.2.52"}, {"eth0"}};
  const Answered noIpv4{"02:00:00:00:00:0d", "", {"fe80::d%2"}, {"eth0"}};
  expectEvents({
      {{first, second, noIpv4},
       {"+ - 192.0.2.50 192.0.2.50 via eth0", "+ - 192.0.2.51 192.0.2.51 via eth0",
        "+ 02:00:00:00:00:0d - fe80::d%2 via eth0"}},
      {{second, first, noIpv4}, {}},
      // With the first still there, the one left over is the second.
      {{first, secondMoved, noIpv4}, {"~ - 192.0.2.52 192.0.2.52 192.0.2.51 via eth0"}},
  });
}

TEST(DiscoverWatch, EventNamesMarksAndTimes) {
  EXPECT_EQ(eventName(WatchEventKind::appeared), "appeared");
  EXPECT_EQ(eventName(WatchEventKind::changed), "changed");
  EXPECT_EQ(eventName(WatchEventKind::gone), "gone");

  using namespace std::chrono;
  const struct {
    sys_time<milliseconds> time;
    std::string text;
  } times[] = {
      {sys_days{year{1970} / 1 / 1}, "1970-01-01T00:00:00.000Z"},
      {sys_days{year{2026} / 12 / 14} + 15h + 45min + 12s + 345ms, "2026-12-14T15:45:12.345Z"},
      {sys_days{year{2028} / 2 / 29} + 23h + 59min + 59s + 999ms, "2028-02-29T23:59:59.999Z"},
      {sys_days{year{2100} / 3 / 1} + 7ms, "2100-03-01T00:00:00.007Z"},
  };
  for (const auto& [time, text] : times) {
    EXPECT_EQ(utcTimestamp(time), text);
  }
  // Sub-millisecond parts are cut, not rounded.
  EXPECT_EQ(utcTimestamp(sys_days{year{2026} / 1 / 2} + 999999us), "2026-01-02T00:00:00.999Z");
  EXPECT_EQ(localTimestamp({2026, 12, 14, 16, 5, 9}), "2026-12-14 16:05:09");
}

WatchedDevice deviceOf(std::string mac, std::string ips, std::string address,
                       std::int64_t milliseconds, std::vector<std::string> notes = {}) {
  WatchedDevice device;
  device.mac = std::move(mac);
  device.ips = std::move(ips);
  const auto ip = platform::resolveLiteral(address);
  EXPECT_TRUE(ip) << address;
  device.addresses.push_back({ip ? *ip : platform::IpAddress{}, 0});
  device.milliseconds = milliseconds;
  device.notes = std::move(notes);
  return device;
}

TEST(DiscoverWatch, EventLinesHoldTheDeviceAsTheListDoes) {
  const WatchEvent nine{WatchEventKind::appeared,
                        deviceOf("02:00:00:00:00:09", "192.0.2.9", "192.0.2.9", 503)};
  const WatchEvent hundred{
      WatchEventKind::changed,
      deviceOf("02:00:00:00:01:00", "192.0.2.100,198.51.100.1", "192.0.2.100", 12,
               {"MAC also claimed by 192.0.2.20", "IPv4 198.51.100.1 also claimed by 192.0.2.21"})};
  const WatchEvent bare{WatchEventKind::gone, deviceOf("", "", "fe80::1%7", 1500)};

  EXPECT_EQ(eventJsonLine(nine, "2026-12-14T15:45:12.345Z"),
            "{\"event\":\"appeared\",\"time\":\"2026-12-14T15:45:12.345Z\",\"address\":\"192.0.2."
            "9\",\"addresses\":[\"192.0.2.9\"],"
            "\"mac\":\"02:00:00:00:00:09\",\"ips\":[\"192.0.2.9\"],\"ms\":503}\n");
  EXPECT_EQ(eventJsonLine(hundred, "T"),
            "{\"event\":\"changed\",\"time\":\"T\",\"address\":\"192.0.2.100\",\"addresses\":["
            "\"192.0.2.100\"],"
            "\"mac\":\"02:00:00:00:01:00\",\"ips\":[\"192.0.2.100\",\"198.51.100.1\"],\"ms\":12,"
            "\"notes\":[\"MAC also claimed by 192.0.2.20\","
            "\"IPv4 198.51.100.1 also claimed by 192.0.2.21\"]}\n");
  EXPECT_EQ(eventJsonLine(bare, "T"),
            "{\"event\":\"gone\",\"time\":\"T\",\"address\":\"fe80::1%7\",\"addresses\":[\"fe80::1%"
            "7\"],\"mac\":\"\",\"ips\":[],"
            "\"ms\":1500}\n");

  // A device heard from several addresses and on several links lists them
  // all, the address first heard as its own.
  WatchEvent twoLinks{WatchEventKind::appeared,
                      deviceOf("02:00:00:00:00:0c", "192.0.2.12", "192.0.2.12", 501)};
  twoLinks.device.addresses.push_back({*platform::resolveLiteral("fe80::c%7"), 0});
  twoLinks.device.links = {{"eth0", 0}, {"eth1", 0}};
  EXPECT_EQ(eventJsonLine(twoLinks, "T"),
            "{\"event\":\"appeared\",\"time\":\"T\",\"address\":\"192.0.2.12\","
            "\"addresses\":[\"192.0.2.12\",\"fe80::c%7\"],\"mac\":\"02:00:00:00:00:0c\","
            "\"ips\":[\"192.0.2.12\"],\"ms\":501,\"via\":[\"eth0\",\"eth1\"]}\n");
  EventColumnWidths fresh;
  EXPECT_EQ(eventTableLines(std::span(&twoLinks, 1), "2026-12-14 16:45:12", fresh),
            "+ 2026-12-14 16:45:12  192.0.2.12  02:00:00:00:00:0c  501  192.0.2.12  eth0,eth1\n");
  // A link's name is kept whole in JSON, comma and all, and shown printable
  // in the table.
  WatchEvent oddLink = twoLinks;
  oddLink.device.links = {{"c,\x1b[7mZ\a", 0}, {"eth1", 0}};
  EXPECT_NE(eventJsonLine(oddLink, "T").find(R"("via":["c,\u001b[7mZ\u0007","eth1"]})"),
            std::string::npos)
      << eventJsonLine(oddLink, "T");
  EventColumnWidths odd;
  EXPECT_EQ(eventTableLines(std::span(&oddLink, 1), "2026-12-14 16:45:12", odd),
            "+ 2026-12-14 16:45:12  192.0.2.12  02:00:00:00:00:0c  501  192.0.2.12  "
            "\"c,\\x1b[7mZ\\x07\",eth1\n");

  // Columns line up with the widest cell so far, those printed at the same
  // time included; the last is not padded.
  EventColumnWidths widths;
  EXPECT_EQ(eventTableLines(std::span(&nine, 1), "2026-12-14 16:45:12", widths),
            "+ 2026-12-14 16:45:12  192.0.2.9  02:00:00:00:00:09  503  192.0.2.9\n");
  const WatchEvent round[] = {hundred, bare, nine};
  EXPECT_EQ(
      eventTableLines(round, "2026-12-14 16:45:13", widths),
      "~ 2026-12-14 16:45:13  192.0.2.100  02:00:00:00:01:00  12    192.0.2.100,198.51.100.1  "
      "MAC also claimed by 192.0.2.20; IPv4 198.51.100.1 also claimed by 192.0.2.21\n"
      "- 2026-12-14 16:45:13  fe80::1%7    -                  1500  -\n"
      "+ 2026-12-14 16:45:13  192.0.2.9    02:00:00:00:00:09  503   192.0.2.9\n");
  EXPECT_EQ(eventTableLines({}, "2026-12-14 16:45:14", widths), "");
}

TEST(DiscoverWatch, TerminalLinesKeepTheirColumnsUnderAHeader) {
  WatchEvent nine{WatchEventKind::appeared,
                  deviceOf("02:00:00:00:00:09", "192.0.2.9", "192.0.2.9", 503)};
  nine.device.links = {{"eth0", 0}};
  std::string ips = "192.0.2.10";
  for (int i = 1; i <= 30; ++i) {
    ips += ",198.51.100." + std::to_string(i);
  }
  WatchEvent many{
      WatchEventKind::changed,
      deviceOf("02:00:00:00:00:10", ips, "192.0.2.10", 12,
               {"IPv4 198.51.100.1 also claimed by 192.0.2.21, 192.0.2.22 and 4 more"})};
  many.device.links = {{"eth0", 0}};
  const WatchEvent bare{WatchEventKind::gone, deviceOf("", "", "fe80::1%7", 1500)};

  FitLayout layout;
  EXPECT_EQ(eventTerminalLines(std::span(&nine, 1), "2026-12-14 16:45:12", {80, true}, layout),
            "  TIME                 ADDRESS    MAC                MS   IPV4       VIA\n"
            "\x1b[32m+ 2026-12-14 16:45:12\x1b[0m  192.0.2.9  02:00:00:00:00:09  503  192.0.2.9  "
            "eth0\n");
  // The whole list, cut to the width (its count of every address left out);
  // the note on its own lines; VIA kept for a device without one.
  const WatchEvent round[] = {many, bare};
  EXPECT_EQ(
      eventTerminalLines(round, "2026-12-14 16:45:13", {90, false}, layout),
      "  TIME                 ADDRESS     MAC                MS    IPV4                      VIA\n"
      "~ 2026-12-14 16:45:13  192.0.2.10  02:00:00:00:00:10  12    192.0.2.10 \u2026 +30          "
      "eth0\n"
      "    IPv4 198.51.100.1 also claimed by 192.0.2.21, 192.0.2.22 and 4 more\n"
      "- 2026-12-14 16:45:13  fe80::1%7   -                  1500  -\n");
  // Lines that fit the columns come without a header.
  EXPECT_EQ(eventTerminalLines(std::span(&nine, 1), "2026-12-14 16:45:14", {90, false}, layout),
            "+ 2026-12-14 16:45:14  192.0.2.9   02:00:00:00:00:09  503   192.0.2.9                 "
            "eth0\n");
  // On 80 columns the list keeps only its count.
  EXPECT_EQ(
      eventTerminalLines(std::span(&many, 1), "2026-12-14 16:45:15", {80, false}, layout),
      "  TIME                 ADDRESS     MAC                MS    IPV4            VIA\n"
      "~ 2026-12-14 16:45:15  192.0.2.10  02:00:00:00:00:10  12    \u2026 +31           eth0\n"
      "    IPv4 198.51.100.1 also claimed by 192.0.2.21, 192.0.2.22 and 4 more\n");
}

}  // namespace
}  // namespace discover
