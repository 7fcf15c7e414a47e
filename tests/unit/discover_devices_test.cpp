#include "discover/devices/devices.h"

#include <gtest/gtest.h>
#include <linux/if.h>

#include <string>
#include <vector>

#include "discover/views/report.h"

namespace discover {
namespace {

platform::IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return platform::ipv4Address(a, b, c, d);
}

// fe80::<last> with a zone, or 2001:db8::<last>.
platform::IpAddress v6(std::uint8_t last, std::uint32_t scope = 0) {
  std::array<std::uint8_t, 16> bytes{0x20, 0x01, 0x0d, 0xb8};
  if (scope != 0) {
    bytes = {0xfe, 0x80};
  }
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
  return reachabilityNotes(ips, on);
}

TEST(DiscoverDevices, NotesSayWhatKeepsIpv4FromADevice) {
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

Device device(const platform::IpAddress& sender, std::string_view mac, std::string_view ips,
              std::uint32_t link) {
  Device entry;
  entry.sender = sender;
  entry.mac = mac;
  entry.ips = ips;
  entry.link = link;
  return entry;
}

// Answers of one hardware address and IPv4 list are one row, listed by the
// first of its senders in address order, with every sender and the links
// they came by; the same hardware address with another list, or no hardware
// address, stays a row of its own.
TEST(DiscoverDevices, OneRowPerDeviceWhateverItsSenders) {
  const std::vector<Device> devices = {
      device(v6(9, 3), "02:00:00:00:00:09", "192.0.2.9", 3),
      device(v4(192, 0, 2, 9), "02:00:00:00:00:09", "192.0.2.9", 2),
      device(v6(9), "02:00:00:00:00:09", "192.0.2.9", 2),
      device(v4(192, 0, 2, 10), "02:00:00:00:00:09", "192.0.2.10", 2),
      device(v6(11, 2), "", "", 2),
      device(v6(12, 2), "", "", 2),
      device(v6(13, 2), "02:00:00:00:00:13", "198.51.100.13", 2),
      // Answered over IPv4 on the link as well, or only over IPv4: no note.
      device(v6(14, 2), "02:00:00:00:00:14", "198.51.100.14", 2),
      device(v4(198, 51, 100, 14), "02:00:00:00:00:14", "198.51.100.14", 2),
      device(v4(169, 254, 7, 15), "02:00:00:00:00:15", "169.254.7.15", 5),
  };
  std::pmr::vector<ReportRow> rows;
  for (const Device& d : devices) {
    rows.push_back({.device = &d});
  }
  std::sort(rows.begin(), rows.end(), [](const ReportRow& a, const ReportRow& b) {
    return senderLess(a.sender(), b.sender());
  });
  const DeviceRows folded(rows, kLinks);

  struct Expected {
    std::string address;
    std::vector<std::string> paths;
    std::string via;
    std::vector<std::string> notes;
  };
  const Expected expected[] = {
      {"169.254.7.15", {}, "cl0", {}},
      {"192.0.2.9",
       {"192.0.2.9", "2001:db8::9", "fe80::9"},
       "eth0,wlan0",
       {"no IPv4 address on wlan0's networks 198.51.100.0/24, 203.0.113.0/24"}},
      {"192.0.2.10", {}, "eth0", {}},
      {"198.51.100.14", {"198.51.100.14", "fe80::e"}, "eth0", {}},
      {"fe80::b", {}, "eth0", {"no IPv4 address"}},
      {"fe80::c", {}, "eth0", {"no IPv4 address"}},
      {"fe80::d", {}, "eth0", {"no IPv4 address on eth0's network 192.0.2.0/24"}},
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].address);
    platform::IpAddress shown = rows[i].sender();
    shown.scopeId = 0;
    EXPECT_EQ(platform::ipText(shown), expected[i].address);
    std::vector<std::string> paths;
    for (const Device* path : rows[i].paths) {
      platform::IpAddress address = path->sender;
      address.scopeId = 0;
      paths.push_back(platform::ipText(address));
    }
    EXPECT_EQ(paths, expected[i].paths);
    std::string via;
    for (const std::string_view name : rows[i].via) {
      via.append(via.empty() ? "" : ",").append(name);
    }
    EXPECT_EQ(via, expected[i].via);
    std::vector<std::string> notes;
    for (const Note& note : rows[i].notes) {
      notes.push_back(note.text);
    }
    EXPECT_EQ(notes, expected[i].notes);
  }
}

}  // namespace
}  // namespace discover
