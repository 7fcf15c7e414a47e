#include "discover/views/formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/resolve.h"

namespace discover {
namespace {

platform::IpAddress ip(const std::string& text) {
  const auto address = platform::resolveLiteral(text);
  EXPECT_TRUE(address) << text;
  return address ? *address : platform::IpAddress{};
}

// Two devices: one answering over IPv4 and IPv6 on two links, one that only
// IPv6 reaches, with a note and an interface whose name holds a comma.
struct Fixture {
  std::vector<platform::IpAddress> first = {ip("192.0.2.10"), ip("2001:db8::a")};
  std::vector<std::string_view> firstLinks = {"eth0", "eth1"};
  std::vector<platform::IpAddress> second = {ip("2001:db8::b")};
  std::vector<std::string_view> secondLinks = {"p,1"};
  std::vector<std::string_view> secondNotes = {"no IPv4 address on p,1's network 192.0.2.0/24",
                                               "say \"hi\""};
  std::vector<Sighting> devices = {
      {"02:00:00:00:00:0a", "192.0.2.10,192.0.2.11", first, firstLinks, 503, {}},
      {"02:00:00:00:00:0b", "", second, secondLinks, 7, secondNotes},
  };
};

TEST(DiscoverFormats, EachFormatWritesTheDevicesWhole) {
  const Fixture fixture;
  const struct {
    Format format;
    std::string expected;
  } cases[] = {
      {Format::csv,
       "address,addresses,mac,ips,ms,via,notes\r\n"
       "192.0.2.10,\"192.0.2.10,2001:db8::a\",02:00:00:00:00:0a,\"192.0.2.10,192.0.2.11\",503,"
       "\"eth0,eth1\",\"\"\r\n"
       "2001:db8::b,\"2001:db8::b\",02:00:00:00:00:0b,\"\",7,\"\"\"p,1\"\"\","
       "\"no IPv4 address on p,1's network 192.0.2.0/24; say \"\"hi\"\"\"\r\n"},
      {Format::prometheus,
       "[\n"
       "  {\"targets\":[\"192.0.2.10:9100\"],\"labels\":{\"__meta_discover_mac\":"
       "\"02:00:00:00:00:0a\",\"__meta_discover_ipv4\":\"192.0.2.10,192.0.2.11\","
       "\"__meta_discover_interface\":\"eth0,eth1\"}},\n"
       "  {\"targets\":[\"[2001:db8::b]:9100\"],\"labels\":{\"__meta_discover_mac\":"
       "\"02:00:00:00:00:0b\",\"__meta_discover_interface\":\"\\\"p,1\\\"\","
       "\"__meta_discover_notes\":\"no IPv4 address on p,1's network 192.0.2.0/24; say "
       "\\\"hi\\\"\"}}\n"
       "]\n"},
      {Format::ansible,
       "{\"all\":{\"hosts\":[\"192.0.2.10\",\"2001:db8::b\"]},\"_meta\":{\"hostvars\":{"
       "\"192.0.2.10\":{\"ansible_host\":\"192.0.2.10\",\"discover_mac\":\"02:00:00:00:00:0a\","
       "\"discover_ipv4\":[\"192.0.2.10\",\"192.0.2.11\"],\"discover_addresses\":"
       "[\"192.0.2.10\",\"2001:db8::a\"],\"discover_via\":[\"eth0\",\"eth1\"],"
       "\"discover_notes\":[]},"
       "\"2001:db8::b\":{\"ansible_host\":\"2001:db8::b\",\"discover_mac\":\"02:00:00:00:00:0b\","
       "\"discover_ipv4\":[],\"discover_addresses\":[\"2001:db8::b\"],\"discover_via\":"
       "[\"p,1\"],\"discover_notes\":[\"no IPv4 address on p,1's network 192.0.2.0/24\","
       "\"say \\\"hi\\\"\"]}}}}\n"},
      {Format::ndjson,
       "{\"address\":\"192.0.2.10\",\"addresses\":[\"192.0.2.10\",\"2001:db8::a\"],"
       "\"mac\":\"02:00:00:00:00:0a\",\"ips\":[\"192.0.2.10\",\"192.0.2.11\"],\"ms\":503,"
       "\"via\":[\"eth0\",\"eth1\"]}\n"
       "{\"address\":\"2001:db8::b\",\"addresses\":[\"2001:db8::b\"],"
       "\"mac\":\"02:00:00:00:00:0b\",\"ips\":[],\"ms\":7,\"via\":[\"p,1\"],"
       "\"notes\":[\"no IPv4 address on p,1's network 192.0.2.0/24\",\"say \\\"hi\\\"\"]}\n"},
      {Format::json,
       "[\n"
       "  {\"address\":\"192.0.2.10\",\"addresses\":[\"192.0.2.10\",\"2001:db8::a\"],"
       "\"mac\":\"02:00:00:00:00:0a\",\"ips\":[\"192.0.2.10\",\"192.0.2.11\"],\"ms\":503,"
       "\"via\":[\"eth0\",\"eth1\"]},\n"
       "  {\"address\":\"2001:db8::b\",\"addresses\":[\"2001:db8::b\"],"
       "\"mac\":\"02:00:00:00:00:0b\",\"ips\":[],\"ms\":7,\"via\":[\"p,1\"],"
       "\"notes\":[\"no IPv4 address on p,1's network 192.0.2.0/24\",\"say \\\"hi\\\"\"]}\n"
       "]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(formatName(c.format)));
    EXPECT_EQ(formatDevices(fixture.devices, c.format, 9100), c.expected);
  }
}

// A reader of each form must get a valid document when nothing answered.
TEST(DiscoverFormats, NoDeviceIsAnEmptyDocument) {
  EXPECT_EQ(emptyDocument(Format::json), "[]\n");
  EXPECT_EQ(emptyDocument(Format::prometheus), "[]\n");
  EXPECT_EQ(emptyDocument(Format::csv), "address,addresses,mac,ips,ms,via,notes\r\n");
  EXPECT_EQ(emptyDocument(Format::ansible),
            "{\"all\":{\"hosts\":[]},\"_meta\":{\"hostvars\":{}}}\n");
  EXPECT_EQ(emptyDocument(Format::ndjson), "");
}

TEST(DiscoverFormats, NamesRoundTrip) {
  for (const Format format : {Format::table, Format::json, Format::ndjson, Format::csv,
                              Format::prometheus, Format::ansible}) {
    EXPECT_EQ(parseFormat(formatName(format)), format);
  }
  EXPECT_EQ(parseFormat("JSON"), std::nullopt);
  EXPECT_EQ(parseFormat(""), std::nullopt);
}

// A followed device is listed under its best address (IPv4 before a global
// IPv6 address before a link-local one), whatever order it was heard in,
// and the devices in the order of those addresses.
TEST(DiscoverFormats, FollowedDevicesAreListedByTheirBestAddress) {
  std::vector<WatchedDevice> devices(3);
  devices[0].mac = "02:00:00:00:00:0c";
  devices[0].addresses = {{ip("fe80::c"), 0}, {ip("2001:db8::c"), 0}};
  devices[1].mac = "02:00:00:00:00:0d";
  devices[1].addresses = {{ip("2001:db8::d"), 0}, {ip("192.0.2.13"), 1}};
  devices[1].links = {{"eth0", 0}};
  devices[1].notes = {"a note"};
  devices[2].mac = "02:00:00:00:00:0e";  // nothing to reach it by: not listed
  const FollowedDevices followed(devices);
  const auto sightings = followed.sightings();
  ASSERT_EQ(sightings.size(), 2u);
  EXPECT_EQ(sightings[0].mac, "02:00:00:00:00:0d");
  EXPECT_EQ(platform::ipText(sightings[0].addresses[0]), "192.0.2.13");
  EXPECT_EQ(platform::ipText(sightings[0].addresses[1]), "2001:db8::d");
  EXPECT_EQ(std::vector<std::string_view>(sightings[0].links.begin(), sightings[0].links.end()),
            std::vector<std::string_view>{"eth0"});
  EXPECT_EQ(sightings[0].notes.size(), 1u);
  EXPECT_EQ(platform::ipText(sightings[1].addresses[0]), "2001:db8::c");
}

}  // namespace
}  // namespace discover
