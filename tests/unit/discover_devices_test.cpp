/*
 * Tests how discover groups heard answers into devices and which notes it makes about IPv4 for a
 * device. One fixed list of interfaces, kLinks, serves both tests that need links. notesOf picks
 * links from it by position and reads a comma list of IPv4 literals. The device test records
 * answers in an AnswerBook and groups them with RoundDevices. The last test covers dotted IPv4
 * text.
 */
#include "discover/devices/device.h"

#include <gtest/gtest.h>
#include <linux/if.h>

#include <string>
#include <vector>

#include "discover/devices/notes.h"
#include "discover/hearing/answer_book.h"
#include "platform/resolve.h"
#include "text/list.h"

namespace discover {
namespace {

platform::IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return platform::ipv4Address(a, b, c, d);
}

// fe80::<last> with a zone, or 2001:db8::<last>.
platform::IpAddress v6(std::uint8_t last, std::uint32_t scope = 0) {
  // Starts from the 2001:db8 prefix; a non-zero scope replaces the whole array with fe80 followed
  // by zeros, since assigning a shorter braced list to a std::array zero-fills the rest.
  std::array<std::uint8_t, 16> bytes{0x20, 0x01, 0x0d, 0xb8};
  if (scope != 0) {
    bytes = {0xfe, 0x80};
  }
  // Only the last byte is set beyond the prefix, so v6(9) is 2001:db8::9 and v6(9, 3) is fe80::9
  // with zone 3.
  bytes[15] = last;
  return platform::ipv6Address(bytes, scope);
}

Interface link(std::uint32_t index, const std::string& name,
               std::vector<std::pair<platform::IpAddress, std::uint8_t>> networks) {
  Interface interface {
    index, name, IFF_UP, {}
  };
  for (const auto& [address, prefix] : networks) {
    interface.ipv4.push_back({IFF_UP, address, prefix, std::nullopt, index});
  }
  return interface;
}

const std::vector<Interface> kLinks = {
    link(2, "eth0", {{v4(192, 0, 2, 100), 24}}),
    link(3, "wlan0", {{v4(198, 51, 100, 1), 24}, {v4(203, 0, 113, 1), 24}}),
    link(4, "usb0", {}),
    link(5, "cl0", {{v4(169, 254, 1, 1), 16}}),
    link(6, "p1", {{v4(192, 0, 2, 1), 32}}),
    link(7, "p2", {{v4(192, 0, 2, 1), 32}, {v4(198, 51, 100, 1), 32}}),
    link(8, "p3", {{v4(192, 0, 2, 1), 32}, {v4(203, 0, 113, 1), 24}}),
    link(9, "c,\x1b[7mZ\a", {{v4(192, 0, 2, 100), 24}}),
};

std::vector<std::string> notesOf(std::string_view ips, std::vector<std::size_t> links) {
  std::vector<const Interface*> on;
  for (const std::size_t i : links) {
    on.push_back(&kLinks[i]);
  }
  std::vector<Ipv4> addresses;
  // Each item must be an IPv4 literal; its four bytes are copied into an Ipv4 in order.
  for (const std::string_view ip : text::listItems(ips)) {
    const auto address = platform::resolveLiteral(std::string(ip));
    EXPECT_TRUE(address && address->isV4()) << ip;
    addresses.push_back(
        {address->bytes[0], address->bytes[1], address->bytes[2], address->bytes[3]});
  }
  return reachabilityNotes(addresses, on);
}

TEST(DiscoverDevices, NotesSayWhatKeepsIpv4FromADevice) {
  // Each case gives the device's IPv4 list, the kLinks positions it was heard on and the exact
  // notes in order; an empty list means no note is made.
  const struct {
    std::string ips;
    std::vector<std::size_t> links;
    std::vector<std::string> notes;
  } cases[] = {
      {"", {0}, {"no IPv4 address"}},
      {"169.254.10.4", {0}, {"only 169.254 IPv4 addresses"}},
      {"169.254.10.4,169.254.7.7", {0, 1}, {"only 169.254 IPv4 addresses"}},
      // On the laptop's own 169.254 network IPv4 reaches it.
      {"169.254.10.4", {3}, {}},
      {"169.254.10.4", {3, 0}, {"only 169.254 IPv4 addresses"}},
      // A /32 is no network: the link's addresses are named as such.
      {"192.0.2.7", {4}, {"no IPv4 network on p1, only the address 192.0.2.1/32"}},
      {"169.254.10.4",
       {5},
       {"no IPv4 network on p2, only the addresses 192.0.2.1/32, 198.51.100.1/32"}},
      {"192.0.2.7", {6}, {"no IPv4 address on p3's network 203.0.113.0/24"}},
      {"203.0.113.7", {6}, {}},
      {"169.254.10.4,192.0.2.7", {0}, {}},
      {"192.0.2.7", {0}, {}},
      {"198.51.100.7", {0}, {"no IPv4 address on eth0's network 192.0.2.0/24"}},
      {"192.0.2.7",
       {0, 1},
       {"no IPv4 address on wlan0's networks 198.51.100.0/24, 203.0.113.0/24"}},
      {"203.0.113.9", {1}, {}},
      // A link without IPv4 tells nothing; nor does no link (the device
      // answered over IPv4 wherever it answered from a link-local address).
      {"198.51.100.7", {2}, {}},
      {"169.254.10.4", {2}, {}},
      {"198.51.100.7", {}, {}},
      {"169.254.10.4,169.254.7.7", {}, {}},
      // A name is shown printable, in quotes when it is not plain.
      {"198.51.100.7", {7}, {"no IPv4 address on \"c,\\x1b[7mZ\\x07\"'s network 192.0.2.0/24"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ips);
    EXPECT_EQ(notesOf(c.ips, c.links), c.notes);
  }
}

// One answer as recorded: its sender, the hardware address and IPv4 list it reported, and the
// interface index it came in on.
struct Heard {
  platform::IpAddress sender;
  std::string mac;
  std::string ips;
  std::uint32_t link;
};

// Answers of one hardware address and IPv4 list are one device, listed by
// the first of its senders in address order, with every sender and the links
// they came by; the same hardware address with another list, or no hardware
// address, is a device of its own. Each IPv4 list is read once.
TEST(DiscoverDevices, OneDevicePerIdentityWhateverItsSenders) {
  const Heard answers[] = {
      {v6(9, 3), "02:00:00:00:00:09", "192.0.2.9", 3},
      {v4(192, 0, 2, 9), "02:00:00:00:00:09", "192.0.2.9", 2},
      {v6(9), "02:00:00:00:00:09", "192.0.2.9", 2},
      {v4(192, 0, 2, 10), "02:00:00:00:00:09", "192.0.2.10", 2},
      {v6(11, 2), "", "", 2},
      {v6(12, 2), "", "", 2},
      {v6(13, 2), "02:00:00:00:00:13", "198.51.100.13", 2},
      // Answered over IPv4 on the link as well, or only over IPv4: no note.
      {v6(14, 2), "02:00:00:00:00:14", "198.51.100.14", 2},
      {v4(198, 51, 100, 14), "02:00:00:00:00:14", "198.51.100.14", 2},
      {v4(169, 254, 7, 15), "02:00:00:00:00:15", "169.254.7.15,192.0.2.15", 5},
  };
  AnswerBook book;
  for (const Heard& heard : answers) {
    // Every answer has the same text shape, with the hardware address after "mac: " and the IPv4
    // list after "ip: ", so an empty MAC leaves nothing after "mac: ".
    book.record(heard.sender, 1, 500, "zozoVud mac: " + heard.mac + ",  ip: " + heard.ips + "\r\n",
                heard.link);
  }
  // Numbered as they were first heard, once.
  std::vector<std::uint32_t> numbers;
  for (const Answer& answer : book.answers()) {
    numbers.push_back(answer.device);
  }
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 0, 0, 1, 2, 3, 4, 5, 5, 6}));
  // Ten answers make seven devices, because three answers repeat an identity already heard.
  EXPECT_EQ(book.deviceCount(), 7u);

  const RoundDevices round(book, kLinks);
  struct Expected {
    std::string address;
    std::vector<std::string> addresses;
    std::string ips;
    std::string via;
    std::vector<std::string> notes;
  };
  const Expected expected[] = {
      {"169.254.7.15", {"169.254.7.15"}, "169.254.7.15,192.0.2.15", "cl0", {}},
      {"192.0.2.9",
       {"192.0.2.9", "2001:db8::9", "fe80::9"},
       "192.0.2.9",
       "eth0,wlan0",
       {"MAC also claimed by 192.0.2.10",
        "no IPv4 address on wlan0's networks 198.51.100.0/24, 203.0.113.0/24"}},
      {"192.0.2.10", {"192.0.2.10"}, "192.0.2.10", "eth0", {"MAC also claimed by 192.0.2.9"}},
      {"198.51.100.14", {"198.51.100.14", "fe80::e"}, "198.51.100.14", "eth0", {}},
      {"fe80::b", {"fe80::b"}, "", "eth0", {"no IPv4 address"}},
      {"fe80::c", {"fe80::c"}, "", "eth0", {"no IPv4 address"}},
      {"fe80::d",
       {"fe80::d"},
       "198.51.100.13",
       "eth0",
       {"no IPv4 address on eth0's network 192.0.2.0/24"}},
  };
  const std::span<const Device> devices = round.devices();
  ASSERT_EQ(devices.size(), std::size(expected));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(expected[i].address);
    // Zones are cleared on a copy, so link-local addresses compare as plain fe80:: text and the
    // device keeps its own.
    const auto withoutZone = [](platform::IpAddress address) {
      address.scopeId = 0;
      return platform::ipText(address);
    };
    EXPECT_EQ(withoutZone(devices[i].address()), expected[i].address);
    std::vector<std::string> addresses;
    for (const platform::IpAddress& address : devices[i].addresses) {
      addresses.push_back(withoutZone(address));
    }
    EXPECT_EQ(addresses, expected[i].addresses);
    std::string ips;
    for (const Ipv4& ip : devices[i].ips) {
      ips.append(ips.empty() ? "" : ",").append(ipv4Text(ip));
    }
    EXPECT_EQ(ips, expected[i].ips);
    std::string via;
    for (const std::string_view name : devices[i].via) {
      via.append(via.empty() ? "" : ",").append(name);
    }
    EXPECT_EQ(via, expected[i].via);
    EXPECT_EQ(std::vector<std::string>(devices[i].notes.begin(), devices[i].notes.end()),
              expected[i].notes);
  }
}

TEST(DiscoverDevices, Ipv4Texts) {
  const struct {
    Ipv4 ip;
    // Zero and 255 in every byte, plus bytes of one, two and three digits, show that no byte is
    // padded or dropped.
    std::string text;
  } cases[] = {{{0, 0, 0, 0}, "0.0.0.0"},
               {{192, 0, 2, 9}, "192.0.2.9"},
               {{255, 255, 255, 255}, "255.255.255.255"},
               {{10, 100, 9, 250}, "10.100.9.250"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ipv4Text(c.ip), c.text);
  }
}

}  // namespace
}  // namespace discover
