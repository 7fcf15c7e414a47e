// The discovery client asking every link of a laptop: segments are bridges,
// each in a namespace of its own; the laptop and the devices are namespaces
// plugged into them, each device running the real service, whose log has a
// line for every request it received.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/discover_client.h"
#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr std::string_view kRequest = "Tesmivar seek";

std::size_t countOf(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A JSON row without its "mac" member (`mac`), its "ms" member and the comma
// after it.
std::string withoutMacAndTime(std::string row, const std::string& mac) {
  if (row.ends_with(",")) {
    row.pop_back();
  }
  const std::string member = "\"mac\":\"" + mac + "\",";
  if (const std::size_t at = row.find(member); at != std::string::npos) {
    row.erase(at, member.size());
  }
  if (const std::size_t at = row.find(",\"ms\":"); at != std::string::npos) {
    row.erase(at, row.find_first_of(",}", at + 1) - at);
  }
  return row;
}

// The one line of a JSON list that holds the device with this hardware
// address; empty when none does, both lines when two do.
std::string jsonRowOf(const std::string& json, const std::string& mac) {
  std::string found;
  const std::string key = "\"mac\":\"" + mac + "\"";
  for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
    const std::size_t start = json.rfind('\n', at) + 1;
    found += json.substr(start, json.find('\n', at) - start);
  }
  return found;
}

class DiscoverLinksTest : public ::testing::Test {
 protected:
  struct Device {
    std::unique_ptr<Netns> host;
    std::unique_ptr<Service> service;
    std::size_t requestsSeen = 0;  // by earlier runs

    // The requests received since the last call.
    std::size_t newRequests() {
      service->drain(100ms);
      const std::size_t all = countOf(service->out(), kRequest);
      const std::size_t fresh = all - requestsSeen;
      requestsSeen = all;
      return fresh;
    }
  };

  void SetUp() override {
    if (!runningAsRoot()) {
      GTEST_SKIP() << "network namespaces need root";
    }
    laptop.emplace();
  }

  // A segment: a bridge in a namespace of its own.
  Netns& addSegment() {
    Netns& segment = *segments.emplace_back(std::make_unique<Netns>());
    segment.ip({"link", "add", "br0", "type", "bridge"});
    segment.ip({"link", "set", "br0", "up"});
    return segment;
  }

  // Plugs `host` into `segment` by interface `device`, with a hardware
  // address ending in `macEnd` and `addresses` ("a/p"; IPv6 ones without
  // duplicate detection, so they work at once).
  void plug(const Netns& host, const std::string& device, const std::string& macEnd,
            const Netns& segment, const std::vector<std::string>& addresses) {
    const std::string port = "p" + std::to_string(ports++);
    connect(host, device, "02:00:00:00:" + macEnd, segment, port,
            "02:00:00:ff:00:" + std::to_string(10 + ports));
    segment.ip({"link", "set", port, "master", "br0"});
    for (const std::string& address : addresses) {
      std::vector<std::string> args = {"addr", "add", address, "dev", device};
      if (address.find(':') != std::string::npos) {
        args.push_back("nodad");
      }
      host.ip(args);
    }
  }

  // A device on `segment` (eth0) running the service.
  Device& addDevice(const std::string& macEnd, const Netns& segment,
                    const std::vector<std::string>& addresses) {
    Device& device = devices.emplace_back();
    device.host = std::make_unique<Netns>();
    plug(*device.host, "eth0", macEnd, segment, addresses);
    startService(device);
    return device;
  }

  static void startService(Device& device) {
    device.service = std::make_unique<Service>(*device.host, std::vector<std::string>{});
    EXPECT_TRUE(device.service->waitForStdout(banner(9981), 20s))
        << device.service->out() << device.service->err();
  }

  int ports = 0;
  std::vector<std::unique_ptr<Netns>> segments;
  std::optional<Netns> laptop;
  std::vector<Device> devices;  // destroyed before the namespaces above
};

// A laptop at 192.0.2.100/24 without a default route, and devices that IPv4
// cannot reach: without an IPv4 address, on another network, with only a
// 169.254 address. Each is asked once over each family it can hear: the
// broadcast of 192.0.2.0/24 reaches only the device on that network.
TEST_F(DiscoverLinksTest, DevicesIpv4CannotReachAreAskedOverIpv6) {
  const Netns& lan = addSegment();
  plug(*laptop, "cli0", "00:64", lan, {"192.0.2.100/24", "fe80::64/64"});
  struct Case {
    std::string macEnd;
    std::vector<std::string> addresses;
    std::size_t requests;       // asking every link
    std::string row;            // in JSON, but "mac" and "ms"
    std::string namedRow = {};  // the same, asked by the multicast named, when it differs
  };
  const Case cases[] = {
      {"00:11",
       {"192.0.2.11/24", "fe80::11/64"},
       2,
       R"({"address":"192.0.2.11","addresses":["192.0.2.11","fe80::11%cli0"],"ips":["192.0.2.11"],"via":["cli0"]})",
       R"({"address":"fe80::11%cli0","addresses":["fe80::11%cli0"],"ips":["192.0.2.11"],"via":["cli0"]})"},
      {"00:12",
       {"fe80::12/64"},
       1,
       R"({"address":"fe80::12%cli0","addresses":["fe80::12%cli0"],"ips":[],"via":["cli0"],"notes":["no IPv4 address"]})"},
      {"00:13",
       {"198.51.100.7/24", "fe80::13/64"},
       1,
       R"({"address":"fe80::13%cli0","addresses":["fe80::13%cli0"],"ips":["198.51.100.7"],"via":["cli0"],"notes":["no IPv4 address on cli0's network 192.0.2.0/24"]})"},
      {"00:14",
       {"169.254.10.4/16", "fe80::14/64"},
       1,
       R"({"address":"fe80::14%cli0","addresses":["fe80::14%cli0"],"ips":["169.254.10.4"],"via":["cli0"],"notes":["only 169.254 IPv4 addresses"]})"},
  };
  for (const Case& c : cases) {
    addDevice(c.macEnd, lan, c.addresses);
  }

  // Every link, then the all-nodes multicast named: each device answers it
  // from its link-local address, which answers the multicast.
  for (const std::string_view named : {"", "ff02::1%cli0"}) {
    SCOPED_TRACE(named);
    std::vector<std::string> args = {"-json", "-timeout", "2500ms"};
    if (!named.empty()) {
      args.emplace_back(named);
    }
    DiscoverClient client(*laptop, args);
    ASSERT_EQ(client.waitForExit(), 0) << client.err();
    EXPECT_EQ(client.err(), "");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].macEnd);
      const std::string mac = "02:00:00:00:" + cases[i].macEnd;
      EXPECT_EQ(
          withoutMacAndTime(jsonRowOf(client.out(), mac), mac),
          "  " + (named.empty() || cases[i].namedRow.empty() ? cases[i].row : cases[i].namedRow))
          << client.out();
      EXPECT_EQ(devices[i].newRequests(), named.empty() ? cases[i].requests : 1)
          << devices[i].service->out();
    }
  }
}

// A laptop on two segments, cli0 (192.0.2.0/24) and cli1 (198.51.100.0/24),
// and a device with a leg on each: every link is asked once per family the
// options leave, the device hears each request on the link it came by, and
// is one row, seen on the links it answered by.
TEST_F(DiscoverLinksTest, EachLinkIsAskedOncePerFamilyTheOptionsChoose) {
  const Netns& first = addSegment();
  const Netns& second = addSegment();
  plug(*laptop, "cli0", "00:64", first, {"192.0.2.100/24", "fe80::64/64"});
  plug(*laptop, "cli1", "00:65", second, {"198.51.100.100/24", "fe80::65/64"});
  Device& both = devices.emplace_back();
  both.host = std::make_unique<Netns>();
  plug(*both.host, "eth0", "00:20", first, {"192.0.2.20/24", "fe80::20/64"});
  plug(*both.host, "eth1", "00:21", second, {"198.51.100.20/24", "fe80::21/64"});
  startService(both);

  struct Case {
    std::vector<std::string> args;
    std::size_t requests;
    std::string addresses;  // the row's "address" and "addresses"
    std::string via;
  };
  const std::string all =
      R"("address":"192.0.2.20","addresses":["192.0.2.20","198.51.100.20","fe80::20%cli0","fe80::21%cli1"])";
  const Case cases[] = {
      {{}, 4, all, R"(["cli0","cli1"])"},
      {{"-4"},
       2,
       R"("address":"192.0.2.20","addresses":["192.0.2.20","198.51.100.20"])",
       R"(["cli0","cli1"])"},
      {{"-6"},
       2,
       R"("address":"fe80::20%cli0","addresses":["fe80::20%cli0","fe80::21%cli1"])",
       R"(["cli0","cli1"])"},
      {{"-interface", "cli1"},
       2,
       R"("address":"198.51.100.20","addresses":["198.51.100.20","fe80::21%cli1"])",
       R"(["cli1"])"},
      {{"-interface", "cli0", "-interface", "cli1", "-6"},
       2,
       R"("address":"fe80::20%cli0","addresses":["fe80::20%cli0","fe80::21%cli1"])",
       R"(["cli0","cli1"])"},
      {{"-interface=cli0", "-4"},
       1,
       R"("address":"192.0.2.20","addresses":["192.0.2.20"])",
       R"(["cli0"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    // The device answers its requests one after another, half a second each.
    args.insert(args.end(), {"-json", "-timeout", "3s"});
    DiscoverClient client(*laptop, args);
    ASSERT_EQ(client.waitForExit(), 0) << client.err();
    EXPECT_EQ(client.err(), "");
    // One row, whatever address and link the answers came from.
    EXPECT_EQ(withoutMacAndTime(jsonRowOf(client.out(), "02:00:00:00:00:20"), "02:00:00:00:00:20"),
              "  {" + c.addresses + R"(,"ips":["192.0.2.20","198.51.100.20"],"via":)" + c.via + "}")
        << client.out();
    EXPECT_EQ(both.newRequests(), c.requests) << both.service->out();
  }
}

// When a link gives no answer, standard error says how every link was asked;
// an interface that does not exist is a command-line error.
TEST_F(DiscoverLinksTest, WhatWasAskedIsSaidWhenALinkIsSilent) {
  const Netns& lan = addSegment();
  const Netns& empty = addSegment();
  plug(*laptop, "cli0", "00:64", lan, {"192.0.2.100/24", "fe80::64/64"});
  plug(*laptop, "cli1", "00:65", empty, {"fe80::65/64"});
  plug(*laptop, "cli2", "00:66", empty, {"198.51.100.100/24"});
  laptop->ip({"link", "set", "cli2", "down"});
  // A second name, which the kernel takes wherever it takes the first.
  laptop->ip({"link", "property", "add", "dev", "cli0", "altname", "uplink0"});
  addDevice("00:11", lan, {"192.0.2.11/24", "fe80::11/64"});

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{},
       0,
       "discover: asked cli0 over IPv4 and IPv6: answered\n"
       "discover: asked cli1 over IPv6 only: no IPv4 address; no answer\n"
       "discover: not asked cli2: down\n"},
      {{"-interface", "cli0"}, 0, ""},
      {{"-interface", "cli1", "-4"},
       1,
       "discover: not asked cli1: no IPv4 address\n"
       "discover: no network interface to ask\n"},
      {{"-interface", "cli2"},
       1,
       "discover: not asked cli2: down\n"
       "discover: no network interface to ask\n"},
      {{"-interface", "uplink0"}, 0, ""},
      {{"-interface", "nosuch0"},
       2,
       "discover: invalid -interface value \"nosuch0\": no such interface; there are cli0, "
       "cli1, cli2\n"},
      {{"-interface", "lo"},
       2,
       "discover: invalid -interface value \"lo\": lo is the loopback, which reaches only this "
       "host; to ask a service on it, name 127.0.0.1 or ::1\n"},
      // An interface named as a host says how to ask its link.
      {{"cli1"},
       2,
       "discover: cannot use host \"cli1\": cli1 is an interface; to ask its link, write "
       "-interface cli1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-timeout", "1500ms"});
    DiscoverClient client(*laptop, args);
    ASSERT_EQ(client.waitForExit(), c.status) << client.err();
    EXPECT_EQ(client.err(), c.err);
  }
}

// The networks of a laptop's links (cli0 192.0.2.0/24, cli1
// 198.51.100.0/24) named: one device on each answers, the other 507
// addresses are silent. Each link's network is asked by its broadcast, so
// that no request waits for the silent addresses' neighbour resolution
// (about 3 s each), as root and unprivileged (whose send buffer cannot grow
// past net.core.wmem_max). A device outside the networks named that hears
// their broadcast (or multicast) is left out without a word.
TEST_F(DiscoverLinksTest, OnLinkNetworksAreAskedWithoutWaitingForNeighbours) {
  const Netns& first = addSegment();
  const Netns& second = addSegment();
  plug(*laptop, "cli0", "00:64", first, {"192.0.2.100/24", "2001:db8::100/64"});
  plug(*laptop, "cli1", "00:65", second, {"198.51.100.100/24"});
  addDevice("00:11", first, {"192.0.2.11/24", "2001:db8::11/64"});
  addDevice("00:22", second, {"198.51.100.22/24"});
  addDevice("00:33", first, {"192.0.2.200/24", "2001:db8::1:33/64"});

  const std::vector<std::string> unprivileged = {"setpriv", "--reuid=65534", "--regid=65534",
                                                 "--clear-groups", "--"};
  struct Case {
    const char* what;
    std::vector<std::string> wrapper;
    std::vector<std::string> networks;
    std::vector<std::string> listed;    // hardware addresses
    std::vector<std::size_t> requests;  // per device
  };
  const Case cases[] = {
      {"as root", {}, {"192.0.2.0/24", "198.51.100.0/24"}, {"00:11", "00:22", "00:33"}, {1, 1, 1}},
      {"unprivileged",
       unprivileged,
       {"192.0.2.0/24", "198.51.100.0/24"},
       {"00:11", "00:22", "00:33"},
       {1, 1, 1}},
      // 126 + 62 hosts of cli0's network and all of cli1's: too many for
      // one by one; the device at .200 hears the broadcast.
      {"parts of a network",
       {},
       {"192.0.2.0/25", "192.0.2.128/26", "198.51.100.0/24"},
       {"00:11", "00:22"},
       {1, 1, 1}},
      // The all-nodes multicast from 2001:db8::100, answered from the
      // devices' addresses of 2001:db8::/64.
      {"IPv6", {}, {"2001:db8::/112"}, {"00:11"}, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-json"};
    args.insert(args.end(), c.networks.begin(), c.networks.end());
    const auto started = Clock::now();
    DiscoverClient client(*laptop, args, {.wrapper = c.wrapper});
    ASSERT_EQ(client.waitForExit(), 0) << client.err();
    const auto took = Clock::now() - started;
    EXPECT_EQ(client.err(), "");
    EXPECT_EQ(countOf(client.out(), "\"mac\""), c.listed.size()) << client.out();
    for (const std::string& macEnd : c.listed) {
      const std::string row = jsonRowOf(client.out(), "02:00:00:00:" + macEnd);
      ASSERT_FALSE(row.empty()) << macEnd << " in " << client.out();
      // Devices answer half a second after the request reached them; a
      // request held up by neighbour resolution would have taken 3 s more.
      const std::size_t ms = row.find("\"ms\":");
      ASSERT_NE(ms, std::string::npos) << row;
      const int milliseconds = std::stoi(row.substr(ms + 5));
      EXPECT_GE(milliseconds, 500) << row;
      EXPECT_LT(milliseconds, 2000) << row;
    }
    // The timeout (1.5 s) after the requests, and well before the 3 s a
    // neighbour resolution would hold them.
    EXPECT_LT(took, 4s);
    for (std::size_t i = 0; i < devices.size(); ++i) {
      EXPECT_EQ(devices[i].newRequests(), c.requests[i]) << devices[i].service->out();
    }
  }
}

// A device on three links of the laptop, two networks on the first:
// broadcasts of 192.0.2.0/24 and 203.0.113.0/24 and the multicast on cli0,
// the broadcast and the multicast on cli1, the multicast on cli2 (no IPv4
// there). It answers its six requests one after another, half a second
// each, well past the default timeout of 1.5 s; they are all awaited, so
// that every address and link it answered from is listed.
TEST_F(DiscoverLinksTest, EveryRequestADeviceHeardIsAwaited) {
  const Netns& first = addSegment();
  const Netns& second = addSegment();
  const Netns& third = addSegment();
  plug(*laptop, "cli0", "00:64", first, {"192.0.2.100/24", "203.0.113.100/24", "fe80::64/64"});
  plug(*laptop, "cli1", "00:65", second, {"198.51.100.100/24", "fe80::65/64"});
  plug(*laptop, "cli2", "00:66", third, {"fe80::66/64"});
  Device& everywhere = devices.emplace_back();
  everywhere.host = std::make_unique<Netns>();
  plug(*everywhere.host, "eth0", "00:20", first,
       {"192.0.2.20/24", "203.0.113.20/24", "fe80::20/64"});
  plug(*everywhere.host, "eth1", "00:21", second, {"198.51.100.20/24", "fe80::21/64"});
  plug(*everywhere.host, "eth2", "00:22", third, {"fe80::22/64"});
  startService(everywhere);

  DiscoverClient client(*laptop, {"-json"});
  ASSERT_EQ(client.waitForExit(), 0) << client.err();
  EXPECT_EQ(client.err(), "");
  EXPECT_EQ(withoutMacAndTime(jsonRowOf(client.out(), "02:00:00:00:00:20"), "02:00:00:00:00:20"),
            R"(  {"address":"192.0.2.20","addresses":["192.0.2.20","198.51.100.20","203.0.113.20",)"
            R"("fe80::20%cli0","fe80::21%cli1","fe80::22%cli2"],)"
            R"("ips":["192.0.2.20","203.0.113.20","198.51.100.20"],"via":["cli0","cli1","cli2"]})")
      << client.out();
  EXPECT_EQ(everywhere.newRequests(), 6u) << everywhere.service->out();
}

// A laptop asks lan0 only, over IPv4, while a host on its other link, wan0,
// sends well-formed answers nobody asked for to port 9982 every 50 ms, to
// the laptop's address on wan0 and to its address on lan0 (which the laptop
// also takes in on wan0). Only the device on lan0 is listed; the rest is
// counted as unexpected.
TEST_F(DiscoverLinksTest, AnswersFromALinkNotAskedAreLeftOut) {
  const Netns& lan = addSegment();
  const Netns& other = addSegment();
  plug(*laptop, "lan0", "00:64", lan, {"192.0.2.100/24"});
  plug(*laptop, "wan0", "00:65", other, {"203.0.113.100/24"});
  addDevice("00:11", lan, {"192.0.2.11/24"});
  Netns sprayer;
  plug(sprayer, "eth0", "00:99", other, {"203.0.113.99/24"});
  sprayer.ip({"route", "add", "192.0.2.0/24", "dev", "eth0"});

  Socket spray(sprayer, AF_INET);
  spray.bindTo("203.0.113.99", 9981);
  std::atomic<bool> running = true;
  std::thread spraying([&] {
    // At most 30 s of it, whatever happens to the client.
    for (int i = 0; i < 600 && running; ++i) {
      for (const char* laptopAddress : {"203.0.113.100", "192.0.2.100"}) {
        spray.sendTo(laptopAddress, 9982, "zozoVud mac: 02:00:00:00:00:99,  ip: 203.0.113.99\r\n");
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  DiscoverClient client(*laptop, {"-json", "-interface", "lan0", "-4", "-timeout", "1500ms"});
  const std::optional<int> status = client.waitForExit();
  running = false;
  spraying.join();
  ASSERT_EQ(status, 0) << client.err();
  EXPECT_EQ(
      withoutMacAndTime(jsonRowOf(client.out(), "02:00:00:00:00:11"), "02:00:00:00:00:11"),
      R"(  {"address":"192.0.2.11","addresses":["192.0.2.11"],"ips":["192.0.2.11"],"via":["lan0"]})")
      << client.out();
  EXPECT_EQ(countOf(client.out(), "\"address\""), 1u) << client.out();
  EXPECT_TRUE(client.err().starts_with("discover: unexpected answers left out: ")) << client.err();
  EXPECT_EQ(countOf(client.err(), "\n"), 1u) << client.err();
}

// Whether a person's terminal would take the text as it is: no control byte
// but the line feed.
bool printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  });
}

// An interface name is outside input: a link named with a comma and control
// bytes is shown escaped (and in quotes) wherever a person reads it, and kept
// whole, one string, in JSON.
TEST_F(DiscoverLinksTest, InterfaceNamesAreEscapedForPeopleAndKeptWholeInJson) {
  const std::string odd = "c,\x1b[7mZ\a";
  const std::string shown = R"("c,\x1b[7mZ\x07")";
  const Netns& lan = addSegment();
  const Netns& empty = addSegment();
  plug(*laptop, odd, "00:64", lan, {"192.0.2.100/24", "fe80::64/64"});
  plug(*laptop, "cli1", "00:65", empty, {"fe80::65/64"});
  // Only its link-local address reaches it.
  addDevice("00:13", lan, {"198.51.100.7/24", "fe80::13/64"});

  const std::string asked = "discover: asked " + shown +
                            " over IPv4 and IPv6: answered\n"
                            "discover: asked cli1 over IPv6 only: no IPv4 address; no answer\n";
  {
    DiscoverClient client(*laptop, {"-json", "-timeout", "1500ms"});
    ASSERT_EQ(client.waitForExit(), 0) << client.err();
    EXPECT_EQ(
        withoutMacAndTime(jsonRowOf(client.out(), "02:00:00:00:00:13"), "02:00:00:00:00:13"),
        R"(  {"address":"fe80::13%c,\u001b[7mZ\u0007","addresses":["fe80::13%c,\u001b[7mZ\u0007"],)"
        R"("ips":["198.51.100.7"],"via":["c,\u001b[7mZ\u0007"],)"
        R"("notes":["no IPv4 address on \"c,\\x1b[7mZ\\x07\"'s network 192.0.2.0/24"]})")
        << client.out();
    EXPECT_EQ(client.err(), asked);
  }
  {
    DiscoverClient client(*laptop, {"-timeout", "1500ms"});
    ASSERT_EQ(client.waitForExit(), 0) << client.err();
    EXPECT_TRUE(printable(client.out())) << client.out();
    EXPECT_NE(client.out().find("  " + shown + "  no IPv4 address on " + shown +
                                "'s network 192.0.2.0/24\n"),
              std::string::npos)
        << client.out();
    EXPECT_EQ(client.err(), asked);
  }
  // A request that cannot leave names the link in its failure.
  laptop->ip({"link", "set", odd, "down"});
  {
    DiscoverClient client(*laptop, {"-timeout", "600ms", "ff02::1%" + odd});
    ASSERT_EQ(client.waitForExit(), 1) << client.err();
    EXPECT_TRUE(printable(client.err())) << client.err();
    EXPECT_NE(client.err().find(R"([ff02::1%c,\x1b[7mZ\x07]:9981: sendmmsg: )"), std::string::npos)
        << client.err();
  }
}

}  // namespace
}  // namespace e2e
