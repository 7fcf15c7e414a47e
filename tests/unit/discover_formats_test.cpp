/*
 * Checks the machine-readable outputs: formatDevices writes devices as CSV, JSON, NDJSON,
 * Prometheus target JSON or an Ansible inventory, emptyDocument gives each form's output for no
 * devices, and format names parse back to their values. A shared Fixture holds two devices whose
 * interface name and notes contain commas and quotes, so each format's quoting is exercised. The
 * last test checks that FollowedDevices lists watched devices ordered by address.
 */
#include "discover/views/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/resolve.h"

namespace discover {
namespace {

// A literal that fails to parse is reported as a test failure, and a default address is returned
// so the fixture can still be built.
platform::IpAddress ip(const std::string& text) {
  const auto address = platform::resolveLiteral(text);
  EXPECT_TRUE(address) << text;
  return address ? *address : platform::IpAddress{};
}

// Two devices: one answering over IPv4 and IPv6 on two links, one that only
// IPv6 reaches, with notes and an interface whose name holds a comma.
struct Fixture {
  // These vectors are declared before devices, so C++ member order initialises them first and
  // devices can be built from them.
  std::vector<Ipv4> firstIps = {{192, 0, 2, 10}, {192, 0, 2, 11}};
  std::vector<platform::IpAddress> first = {ip("192.0.2.10"), ip("2001:db8::a")};
  std::vector<std::string_view> firstLinks = {"eth0", "eth1"};
  std::vector<platform::IpAddress> second = {ip("2001:db8::b")};
  std::vector<std::string_view> secondLinks = {"p,1"};
  std::vector<std::string> secondNotes = {"no IPv4 address on p,1's network 192.0.2.0/24",
                                          "say \"hi\""};
  std::vector<Device> devices = {
      {.mac = "02:00:00:00:00:0a",
       .ips = firstIps,
       .addresses = first,
       .via = firstLinks,
       .notes = {},
       .milliseconds = 503,
       .seen = 1},
      {.mac = "02:00:00:00:00:0b",
       .ips = {},
       .addresses = second,
       .via = secondLinks,
       .notes = secondNotes,
       .milliseconds = 7,
       .seen = 1},
  };
};

// CSV rows end in CRLF, list fields are always quoted, even when single or empty, inner quotes are
// doubled, and notes are joined by "; ". Prometheus targets use the given port 9100, bracket IPv6
// addresses and omit empty ipv4 and notes labels. Ansible keys host variables by the first address
// and keeps lists as arrays.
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(formatName(c.format)));
    EXPECT_EQ(formatDevices(fixture.devices, c.format, 9100), c.expected);
  }
}

// The watch's file in json is what -json prints for the same devices, and
// ndjson has the same objects, one per line.
TEST(DiscoverFormats, JsonFormsAreTheListsObjects) {
  const Fixture fixture;
  const std::vector<ReportRow> rows = {{.device = &fixture.devices[0]},
                                       {.device = &fixture.devices[1]}};
  const std::string array = formatJson(rows);
  EXPECT_EQ(formatDevices(fixture.devices, Format::json, 9100), array);
  std::string lines;
  // This expects one object per line, indented by two spaces: start skips the opening "[\n  ",
  // each line loses its trailing comma, and end + 3 steps over the next newline and indent,
  // reaching the size after the closing "\n]\n".
  for (std::size_t start = array.find("\n  ") + 3; start < array.size();) {
    const std::size_t end = array.find('\n', start);
    std::string line = array.substr(start, end - start);
    if (line.ends_with(',')) {
      line.pop_back();
    }
    lines += line + "\n";
    start = end + 3;
  }
  EXPECT_EQ(formatDevices(fixture.devices, Format::ndjson, 9100), lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

// A reader of each form must get a valid document when nothing answered.
TEST(DiscoverFormats, NoDeviceIsAnEmptyDocument) {
  EXPECT_EQ(emptyDocument(Format::json), "[]\n");
  EXPECT_EQ(emptyDocument(Format::prometheus), "[]\n");
  EXPECT_EQ(emptyDocument(Format::csv), "address,addresses,mac,ips,ms,via,notes\r\n");
  EXPECT_EQ(emptyDocument(Format::ansible),
            "{\"all\":{\"hosts\":[]},\"_meta\":{\"hostvars\":{}}}\n");
  // NDJSON with no devices has no lines, while CSV still writes its header.
  EXPECT_EQ(emptyDocument(Format::ndjson), "");
}

TEST(DiscoverFormats, NamesRoundTrip) {
  for (const Format format : {Format::table, Format::json, Format::ndjson, Format::csv,
                              Format::prometheus, Format::ansible}) {
    EXPECT_EQ(parseFormat(formatName(format)), format);
  }
  // Parsing is case-sensitive and rejects an empty name.
  EXPECT_EQ(parseFormat("JSON"), std::nullopt);
  EXPECT_EQ(parseFormat(""), std::nullopt);
}

// The followed devices are listed in the order of their addresses to use,
// whatever order they were followed in; one without an address is not.
TEST(DiscoverFormats, FollowedDevicesAreListedByAddress) {
  // The third device has a MAC but no addresses, so it must be left out.
  std::vector<WatchedDevice> devices(3);
  devices[0].mac = "02:00:00:00:00:0c";
  devices[0].addresses = {{ip("2001:db8::c"), 0}, {ip("fe80::c"), 0}};
  devices[1].mac = "02:00:00:00:00:0d";
  devices[1].addresses = {{ip("192.0.2.13"), 0}, {ip("2001:db8::d"), 1}};
  devices[1].links = {{"eth0", 0}};
  devices[1].notes = {"a note"};
  devices[2].mac = "02:00:00:00:00:0e";
  const FollowedDevices followed(devices);
  const auto listed = followed.devices();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].mac, "02:00:00:00:00:0d");
  EXPECT_EQ(platform::ipText(listed[0].address()), "192.0.2.13");
  EXPECT_EQ(listed[0].addresses.size(), 2u);
  ASSERT_EQ(listed[0].via.size(), 1u);
  EXPECT_EQ(listed[0].via[0], "eth0");
  EXPECT_EQ(listed[0].notes.size(), 1u);
  EXPECT_EQ(platform::ipText(listed[1].address()), "2001:db8::c");
}

}  // namespace
}  // namespace discover
