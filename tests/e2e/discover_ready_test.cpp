// The discovery client on links that are not ready to be asked: a link just
// brought up, whose IPv6 link-local address is tentative while duplicate
// address detection runs; one whose address failed it; one without IPv6 or
// without carrier. The laptop and the box are namespaces joined by a veth
// pair; the box runs the real service.

#include <gtest/gtest.h>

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
constexpr const char* kBoxMac = "02:00:00:00:00:b0";

std::size_t countOf(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class DiscoverReadyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!runningAsRoot()) {
      GTEST_SKIP() << "network namespaces need root";
    }
    laptop.emplace();
    box.emplace();
    connect(*laptop, "lap0", "02:00:00:00:00:64", *box, "box0", kBoxMac);
    // Only the addresses a test gives, so that none appears on its own.
    laptop->ip({"link", "set", "lap0", "down"});
    laptop->ip({"link", "set", "lap0", "addrgenmode", "none"});
    box->ip({"link", "set", "box0", "addrgenmode", "none"});
    box->ip({"addr", "add", "fe80::b0/64", "dev", "box0", "nodad"});
    // Duplicate address detection as on a laptop: on, one probe, answered
    // within a second, started without the random delay.
    sysctl(*laptop, {"net.ipv6.conf.lap0.accept_dad=1", "net.ipv6.conf.lap0.dad_transmits=1",
                     "net.ipv6.conf.lap0.router_solicitation_delay=0"});
  }

  static void sysctl(const Netns& ns, const std::vector<std::string>& settings) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns.name(), "sysctl", "-q", "-w"};
    argv.insert(argv.end(), settings.begin(), settings.end());
    ASSERT_EQ(run(argv), 0);
  }

  void startService() {
    service = std::make_unique<Service>(*box, std::vector<std::string>{});
    ASSERT_TRUE(service->waitForStdout(banner(9981), 20s)) << service->out() << service->err();
  }

  std::size_t requestsSeen() {
    service->drain(100ms);
    return countOf(service->out(), kRequest);
  }

  std::optional<Netns> laptop;
  std::optional<Netns> box;
  std::unique_ptr<Service> service;  // ended before the namespaces
};

// The cable plugged in just now: the laptop's link comes up and `discover`
// runs at once, while its only IPv6 address, the link-local one, is still
// tentative. It waits until the address can be sent from, then asks: the
// box, without IPv4, is listed on the first try and nothing failed.
TEST_F(DiscoverReadyTest, ALinkJustUpIsAskedOnceItsAddressIsUsable) {
  laptop->ip({"addr", "add", "fe80::64/64", "dev", "lap0"});
  startService();
  laptop->ip({"link", "set", "lap0", "up"});
  DiscoverClient client(*laptop, {"-json", "-timeout", "1500ms"});
  ASSERT_EQ(client.waitForExit(), 0) << client.err() << client.out();
  EXPECT_EQ(client.err(), "");
  EXPECT_NE(client.out().find(R"("address":"fe80::b0%lap0")"), std::string::npos) << client.out();
  EXPECT_NE(client.out().find(std::string(R"("mac":")") + kBoxMac), std::string::npos);
  EXPECT_EQ(requestsSeen(), 1u) << service->out();
}

// The box already holds the address the laptop is given: duplicate address
// detection fails, and the link is reported as not asked over IPv6 and why,
// also when it was asked over IPv4 and answered.
TEST_F(DiscoverReadyTest, AnAddressThatFailedDetectionIsNotAskedFrom) {
  box->ip({"addr", "add", "192.0.2.1/24", "dev", "box0"});
  startService();
  laptop->ip({"link", "set", "lap0", "up"});
  laptop->ip({"addr", "add", "fe80::b0/64", "dev", "lap0"});
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) {  // detection takes about a second
    failed = laptop->ipOutput({"-6", "addr", "show", "dev", "lap0"}).find("dadfailed") !=
             std::string::npos;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(failed) << laptop->ipOutput({"-6", "addr", "show", "dev", "lap0"});

  {
    DiscoverClient client(*laptop, {"-json", "-timeout", "1500ms"});
    ASSERT_EQ(client.waitForExit(), 1) << client.err();
    EXPECT_EQ(client.err(),
              "discover: not asked lap0: no IPv4 address, its IPv6 address failed duplicate "
              "address detection\n"
              "discover: no network interface to ask\n");
    EXPECT_EQ(client.out(), "[]\n");
  }
  laptop->ip({"addr", "add", "192.0.2.100/24", "dev", "lap0"});
  DiscoverClient client(*laptop, {"-json", "-timeout", "1500ms"});
  ASSERT_EQ(client.waitForExit(), 0) << client.err();
  EXPECT_EQ(client.err(),
            "discover: asked lap0 over IPv4 only: its IPv6 address failed duplicate address "
            "detection; answered\n");
  EXPECT_NE(client.out().find(R"("address":"192.0.2.1")"), std::string::npos) << client.out();
  EXPECT_EQ(requestsSeen(), 1u) << service->out();
}

// A link with IPv6 disabled has no IPv6 address to send from, and one
// without carrier sends nothing: neither is said to be asked, and no send
// fails. Carrier is waited for (briefly) on a link chosen by name.
TEST_F(DiscoverReadyTest, LinksWithoutIpv6OrCarrierAreNotAsked) {
  startService();
  box->ip({"link", "set", "box0", "down"});
  laptop->ip({"link", "set", "lap0", "up"});
  laptop->ip({"addr", "add", "fe80::64/64", "dev", "lap0", "nodad"});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case withoutCarrier[] = {
      {{"-interface", "lap0"},
       "discover: not asked lap0: no carrier\ndiscover: no network interface to ask\n"},
      {{}, "discover: not asked lap0: no carrier\ndiscover: no network interface to ask\n"},
  };
  for (const Case& c : withoutCarrier) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    DiscoverClient client(*laptop, c.args);
    ASSERT_EQ(client.waitForExit(), 1) << client.err();
    EXPECT_EQ(client.err(), c.err);
  }

  box->ip({"link", "set", "box0", "up"});
  sysctl(*laptop, {"net.ipv6.conf.lap0.disable_ipv6=1"});
  DiscoverClient client(*laptop, {"-6", "-timeout", "1500ms"});
  ASSERT_EQ(client.waitForExit(), 1) << client.err();
  EXPECT_EQ(client.err(),
            "discover: not asked lap0: no IPv6 address\n"
            "discover: no network interface to ask\n");
  EXPECT_EQ(requestsSeen(), 0u) << service->out();
}

// A watch asks a link as soon as it can be asked, not only at its next
// round: the laptop's link gets an address to send from long before the 30 s
// interval ends, and the box appears.
TEST_F(DiscoverReadyTest, AWatchAsksALinkAsSoonAsItCanBeAsked) {
  startService();
  laptop->ip({"link", "set", "lap0", "up"});
  DiscoverClient client(*laptop, {"-watch", "-json", "-interval", "30s", "-timeout", "1s"});
  // Its first round finds no link to ask.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(requestsSeen(), 0u);
  laptop->ip({"addr", "add", "fe80::64/64", "dev", "lap0", "nodad"});
  EXPECT_TRUE(client.waitForStdout(R"("event":"appeared")", 15s)) << client.out() << client.err();
  EXPECT_NE(client.out().find(std::string(R"("mac":")") + kBoxMac), std::string::npos);
  EXPECT_EQ(requestsSeen(), 1u) << service->out();
}

}  // namespace
}  // namespace e2e
