#include "discover/devices/watch.h"
#include "discover/views/watch_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "discover/hearing/answer_book.h"
#include "platform/resolve.h"
#include "text/list.h"

namespace discover {
namespace {

// A device as one round hears it, in texts.
struct Answered {
  std::string mac;
  std::string ips;
  std::vector<std::string> addresses;  // IP literals it answered from
  std::vector<std::string> links;
  std::vector<std::string> notes = {};
};

struct Step {
  std::vector<Answered> round;
  std::vector<std::string> events;  // as eventText writes them
  bool lossy = false;               // the system dropped datagrams in this round
};

std::vector<Ipv4> ipsOf(const std::string& list) {
  std::vector<Ipv4> ips;
  for (const std::string_view item : text::listItems(list)) {
    const auto ip = platform::resolveLiteral(std::string(item));
    EXPECT_TRUE(ip && ip->isV4()) << item;
    ips.push_back({ip->bytes[0], ip->bytes[1], ip->bytes[2], ip->bytes[3]});
  }
  return ips;
}

std::string listText(std::span<const Ipv4> ips) {
  std::string text;
  for (const Ipv4& ip : ips) {
    text.append(text.empty() ? "" : ",").append(ipv4Text(ip));
  }
  return text.empty() ? "-" : text;
}

// "<mac or -> <ips or -> <addresses in sender order> via <links>".
std::string recordText(const WatchedDevice& device) {
  std::string text = device.mac.empty() ? "-" : device.mac;
  text.append(" ").append(listText(device.ips));
  for (const auto& address : device.addresses) {
    text.append(" ").append(platform::ipText(address.address));
  }
  text.append(" via");
  for (const auto& link : device.links) {
    text.append(" ").append(link.name);
  }
  for (const std::string& note : device.notes) {
    text.append(" [").append(note).append("]");
  }
  return text;
}

// "<mark> <record>", and for a change " (was <record before>)".
std::string eventText(const WatchEvent& event) {
  std::string text(1, eventMark(event.kind));
  text.append(" ").append(recordText(event.device));
  if (event.kind == WatchEventKind::changed) {
    text.append(" (was ").append(recordText(event.before)).append(")");
  }
  return text;
}

// A round's devices, as RoundDevices would make them, with their storage.
class HeardRound {
 public:
  explicit HeardRound(const std::vector<Answered>& round) {
    for (const Answered& answered : round) {
      ips_.push_back(ipsOf(answered.ips));
      auto& addresses = addresses_.emplace_back();
      for (const std::string& text : answered.addresses) {
        const auto ip = platform::resolveLiteral(text);
        EXPECT_TRUE(ip) << text;
        addresses.push_back(ip ? *ip : platform::IpAddress{});
      }
      std::sort(addresses.begin(), addresses.end(), senderLess);
      links_.emplace_back(answered.links.begin(), answered.links.end());
    }
    for (std::size_t d = 0; d < round.size(); ++d) {
      devices_.push_back({.mac = round[d].mac,
                          .ips = ips_[d],
                          .addresses = addresses_[d],
                          .via = links_[d],
                          .notes = round[d].notes,
                          .milliseconds = 500,
                          .seen = 1});
    }
  }
  std::span<const Device> devices() const { return devices_; }

 private:
  std::vector<std::vector<Ipv4>> ips_;
  std::vector<std::vector<platform::IpAddress>> addresses_;
  std::vector<std::vector<std::string_view>> links_;
  std::vector<Device> devices_;
};

// Feeds the rounds to one Watch and compares each round's events.
void expectEvents(const std::vector<Step>& steps, std::uint32_t goneAfter = kDefaultGoneAfter) {
  Watch watch(goneAfter);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("round " + std::to_string(i + 1));
    const HeardRound round(steps[i].round);
    std::vector<std::string> events;
    for (const WatchEvent& event : watch.update(round.devices(), !steps[i].lossy)) {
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

// One event per change, telling what was before; the record holds what a
// plain run of the latest round would show.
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
      // A new lease: the same device changed, once, from a new address; the
      // old one went with its IPv4 list.
      {{renumbered, kB},
       {"~ 02:00:00:00:00:0a 192.0.2.20 192.0.2.20 via eth0 "
        "(was 02:00:00:00:00:0a 192.0.2.10 192.0.2.10 via eth0)"}},
      {{renumbered, kB}, {}},
      {{renumbered, kB}, {}},
      {{renumbered, kB}, {}},
      {{secondAddress, kB},
       {"~ 02:00:00:00:00:0a 192.0.2.20,198.51.100.20 192.0.2.20 via eth0 "
        "(was 02:00:00:00:00:0a 192.0.2.20 192.0.2.20 via eth0)"}},
      {{overIpv6Too, kB},
       {"~ 02:00:00:00:00:0a 192.0.2.20,198.51.100.20 192.0.2.20 2001:db8::20 via eth0 eth1 "
        "(was 02:00:00:00:00:0a 192.0.2.20,198.51.100.20 192.0.2.20 via eth0)"}},
      // The answer time alone is no change; an address or link not heard
      // goes after the rounds a device takes to go.
      {{secondAddress, kB}, {}},
      {{secondAddress, kB}, {}},
      {{secondAddress, kB},
       {"~ 02:00:00:00:00:0a 192.0.2.20,198.51.100.20 192.0.2.20 via eth0 "
        "(was 02:00:00:00:00:0a 192.0.2.20,198.51.100.20 192.0.2.20 2001:db8::20 via eth0 "
        "eth1)"}},
      // Notes are what a plain run shows as well.
      {{{"02:00:00:00:00:0a",
         "192.0.2.20,198.51.100.20",
         {"192.0.2.20"},
         {"eth0"},
         {"MAC also claimed by 192.0.2.11"}},
        kB},
       {"~ 02:00:00:00:00:0a 192.0.2.20,198.51.100.20 192.0.2.20 via eth0 [MAC also claimed by "
        "192.0.2.11] (was 02:00:00:00:00:0a 192.0.2.20,198.51.100.20 192.0.2.20 via eth0)"}},
  });
}

// The address shown is the one a plain run would choose: an IPv4 address
// the device answered from comes before its link-local one, whichever was
// heard first.
TEST(DiscoverWatch, TheAddressIsTheOneAPlainRunShows) {
  const Answered linkLocalOnly{"02:00:00:00:00:0e", "", {"fe80::e%2"}, {"eth0"}};
  const Answered withIpv4{"02:00:00:00:00:0e", "192.0.2.14", {"fe80::e%2", "192.0.2.14"}, {"eth0"}};
  expectEvents({
      {{linkLocalOnly}, {"+ 02:00:00:00:00:0e - fe80::e%2 via eth0"}},
      {{withIpv4},
       {"~ 02:00:00:00:00:0e 192.0.2.14 192.0.2.14 fe80::e%2 via eth0 "
        "(was 02:00:00:00:00:0e - fe80::e%2 via eth0)"}},
      {{withIpv4}, {}},
  });
  Watch watch;
  watch.update(HeardRound({linkLocalOnly}).devices());
  const std::vector<WatchEvent> events = watch.update(HeardRound({withIpv4}).devices());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(platform::ipText(WatchedView(events[0].device).device().address()), "192.0.2.14");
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
      {{firstGrown, second},
       {"~ 02:00:00:00:00:0c 192.0.2.30,198.51.100.30 192.0.2.30 via eth0 "
        "(was 02:00:00:00:00:0c 192.0.2.30 192.0.2.30 via eth0)"}},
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

// Nothing tells two devices without a hardware address apart but the
// address they answer from: as in a plain run, they are never merged, and
// one that moves is gone from the old address and new at the other.
TEST(DiscoverWatch, DevicesWithoutHardwareAddressAreNeverMerged) {
  const Answered first{"", "192.0.2.50", {"192.0.2.50"}, {"eth0"}};
  const Answered second{"", "192.0.2.51", {"192.0.2.51"}, {"eth0"}};
  const Answered secondMoved{"", "192.0.2.52", {"192.0.2.52"}, {"eth0"}};
  const Answered noIpv4{"02:00:00:00:00:0d", "", {"fe80::d%2"}, {"eth0"}};
  expectEvents({
      {{first, second, noIpv4},
       {"+ - 192.0.2.50 192.0.2.50 via eth0", "+ - 192.0.2.51 192.0.2.51 via eth0",
        "+ 02:00:00:00:00:0d - fe80::d%2 via eth0"}},
      {{second, first, noIpv4}, {}},
      {{first, secondMoved, noIpv4}, {"+ - 192.0.2.52 192.0.2.52 via eth0"}},
      {{first, secondMoved, noIpv4}, {}},
      {{first, secondMoved, noIpv4}, {"- - 192.0.2.51 192.0.2.51 via eth0"}},
  });
  // Eight senders without hardware address or IPv4 list, in any order: eight
  // devices, none of which changes.
  std::vector<Answered> bare;
  for (int i = 1; i <= 8; ++i) {
    bare.push_back({"", "", {"fe80::" + std::to_string(i) + "%2"}, {"eth0"}});
  }
  std::vector<Answered> shuffled(bare.rbegin(), bare.rend());
  std::vector<std::string> appeared;
  for (const Answered& device : bare) {
    appeared.push_back("+ - - " + device.addresses[0] + " via eth0");
  }
  expectEvents({{bare, appeared}, {shuffled, {}}, {bare, {}}});
}

// A device answering from ever new addresses (rotating IPv6 ones, or a flood
// from spoofed ones) keeps a bounded record, its address among it.
TEST(DiscoverWatch, TheAddressesKeptAreBounded) {
  Watch watch;
  for (int round = 0; round < 5; ++round) {
    Answered rotating{"02:00:00:00:00:0f", "192.0.2.15", {"192.0.2.15"}, {"eth0"}};
    for (int i = 0; i < 1000; ++i) {
      rotating.addresses.push_back("2001:db8::" + std::to_string(round) + ":" + std::to_string(i));
    }
    watch.update(HeardRound({rotating}).devices());
    ASSERT_EQ(watch.devices().size(), 1u);
    const std::vector<HeardAddress>& kept = watch.devices()[0].addresses;
    ASSERT_EQ(kept.size(), kMaxWatchedAddresses);
    EXPECT_EQ(platform::ipText(kept.front().address), "192.0.2.15");
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      return senderLess(a.address, b.address);
    }));
    // The rest were heard in this round.
    EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](const auto& a) { return a.missed == 0; }));
  }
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
  device.ips = ipsOf(ips);
  const auto ip = platform::resolveLiteral(address);
  EXPECT_TRUE(ip) << address;
  device.addresses.push_back({ip ? *ip : platform::IpAddress{}, 0});
  device.milliseconds = milliseconds;
  device.notes = std::move(notes);
  return device;
}

TEST(DiscoverWatch, EventLinesHoldTheDeviceAsTheListDoes) {
  const WatchEvent nine{
      WatchEventKind::appeared, deviceOf("02:00:00:00:00:09", "192.0.2.9", "192.0.2.9", 503), {}};
  WatchEvent hundred{
      WatchEventKind::changed,
      deviceOf("02:00:00:00:01:00", "192.0.2.100,198.51.100.1", "192.0.2.100", 12,
               {"MAC also claimed by 192.0.2.20", "IPv4 198.51.100.1 also claimed by 192.0.2.21"}),
      {}};
  hundred.before = hundred.device;  // what changed is left out here
  const WatchEvent bare{WatchEventKind::gone, deviceOf("", "", "fe80::1%7", 1500), {}};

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
  WatchEvent twoLinks{
      WatchEventKind::appeared, deviceOf("02:00:00:00:00:0c", "192.0.2.12", "192.0.2.12", 501), {}};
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

// A change says what differed before, in the line and in JSON.
TEST(DiscoverWatch, ChangedEventsSayWhatWasBefore) {
  WatchEvent renumbered{WatchEventKind::changed,
                        deviceOf("02:00:00:00:00:15", "192.0.2.31", "192.0.2.31", 502),
                        deviceOf("02:00:00:00:00:15", "192.0.2.21", "192.0.2.21", 501)};
  EXPECT_EQ(eventJsonLine(renumbered, "T"),
            "{\"event\":\"changed\",\"time\":\"T\",\"address\":\"192.0.2.31\","
            "\"addresses\":[\"192.0.2.31\"],\"mac\":\"02:00:00:00:00:15\",\"ips\":[\"192.0.2.31\"],"
            "\"ms\":502,\"before\":{\"address\":\"192.0.2.21\",\"addresses\":[\"192.0.2.21\"],"
            "\"ips\":[\"192.0.2.21\"]}}\n");
  EventColumnWidths widths;
  EXPECT_EQ(eventTableLines(std::span(&renumbered, 1), "2026-12-14 16:45:12", widths),
            "~ 2026-12-14 16:45:12  192.0.2.31  02:00:00:00:00:15  502  192.0.2.31  "
            "(was ADDRESS 192.0.2.21; IPV4 192.0.2.21)\n");

  // A second address and a note: the address stays, the list it comes
  // from grew.
  WatchEvent grown = renumbered;
  grown.before = renumbered.device;
  grown.device.addresses.push_back({*platform::resolveLiteral("fe80::15%7"), 0});
  grown.device.links = {{"eth0", 0}};
  grown.device.notes = {"IPv4 192.0.2.31 also claimed by 02:00:00:00:00:16 (192.0.2.16)"};
  EXPECT_NE(eventJsonLine(grown, "T")
                .find(",\"before\":{\"addresses\":[\"192.0.2.31\"],\"via\":[],\"notes\":[]}}\n"),
            std::string::npos)
      << eventJsonLine(grown, "T");
  EXPECT_NE(eventTableLines(std::span(&grown, 1), "T", widths)
                .find("  (was ADDRESSES 192.0.2.31; VIA -; NOTE -)\n"),
            std::string::npos)
      << eventTableLines(std::span(&grown, 1), "T", widths);
}

TEST(DiscoverWatch, TerminalLinesKeepTheirColumnsUnderAHeader) {
  WatchEvent nine{
      WatchEventKind::appeared, deviceOf("02:00:00:00:00:09", "192.0.2.9", "192.0.2.9", 503), {}};
  nine.device.links = {{"eth0", 0}};
  std::string ips = "192.0.2.10";
  for (int i = 1; i <= 30; ++i) {
    ips += ",198.51.100." + std::to_string(i);
  }
  WatchEvent many{WatchEventKind::changed,
                  deviceOf("02:00:00:00:00:10", ips, "192.0.2.10", 12,
                           {"IPv4 198.51.100.1 also claimed by 192.0.2.21, 192.0.2.22 and 4 more"}),
                  {}};
  many.device.links = {{"eth0", 0}};
  many.before = many.device;  // what changed is left out here
  const WatchEvent bare{WatchEventKind::gone, deviceOf("", "", "fe80::1%7", 1500), {}};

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
  // What a changed device was comes under its line, broken between words.
  WatchEvent renumbered{
      WatchEventKind::changed, deviceOf("02:00:00:00:00:09", "192.0.2.31", "192.0.2.31", 502),
      deviceOf("02:00:00:00:00:09", "192.0.2.21,198.51.100.7,198.51.100.8,198.51.100.9",
               "192.0.2.21", 501)};
  renumbered.device.links = {{"eth0", 0}};
  EXPECT_EQ(
      eventTerminalLines(std::span(&renumbered, 1), "2026-12-14 16:45:16", {80, true}, layout),
      "\x1b[36m~ 2026-12-14 16:45:16\x1b[0m  192.0.2.31  02:00:00:00:00:09  502   192.0.2.31"
      "      eth0\n"
      "    (was ADDRESS 192.0.2.21; IPV4\n"
      "    192.0.2.21,198.51.100.7,198.51.100.8,198.51.100.9; VIA -)\n");
}

}  // namespace
}  // namespace discover
