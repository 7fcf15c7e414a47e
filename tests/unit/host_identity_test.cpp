/*
 * Tests how host identity is built from netlink tables. Link records become hardware-address
 * strings, and address records become a comma-joined IPv4 text. service::replyTextsPrintingFailure
 * turns an identity into reply texts and prints any failure to standard output. The pure functions
 * are fed records built by the link, inet and inet6 helpers and failures built from
 * NetlinkFailure, while StdoutCapture checks what reaches standard output. The last section runs
 * readIdentity against the kernel inside a fresh network namespace set up with the ip tool, and
 * compares the results with what `ip -o` prints, parsed by the words and lines helpers.
 */
#include "host_identity/host_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_arp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"
#include "service/reply_sender.h"
#include "support/netlink_builder.h"
#include "support/netlink_print.h"
#include "support/netns.h"

namespace {

using netlink_builder::bytes;
using netlink_builder::Bytes;
using platform::AddrRecord;
using platform::LinkRecord;
using platform::NetlinkFailure;
using platform::NetlinkStep;

// Redirects standard output into a pipe until finish(), which gives back every
// byte written meanwhile. Messages in these tests stay far below the pipe's
// capacity, so nothing blocks.
class StdoutCapture {
 public:
  // If pipe2 fails, the constructor returns with active_ false and every descriptor invalid, so
  // finish() then has nothing to undo. saved_ keeps a copy of the original standard output so that
  // it can be put back.
  StdoutCapture() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return;
    }
    reader_ = platform::FileDescriptor(ends[0]);
    writer_ = platform::FileDescriptor(ends[1]);
    saved_ = platform::FileDescriptor(::dup(STDOUT_FILENO));
    // Capture counts as active only if both the dup and the dup2 succeeded; the tests assert
    // active() before relying on it.
    active_ = saved_.valid() && ::dup2(writer_.get(), STDOUT_FILENO) >= 0;
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  ~StdoutCapture() { finish(); }

  bool active() const { return active_; }

  // The destructor also calls this, so standard output is restored even when an ASSERT leaves a
  // test early. A second call finds every descriptor reset and returns "".
  std::string finish() {
    std::string captured;
    if (saved_.valid()) {
      // stdio is flushed while descriptor 1 still points at the pipe, so buffered output lands in
      // the capture. Restoring descriptor 1 and resetting writer_ lets the read loop below reach
      // end of file instead of blocking.
      std::fflush(stdout);
      ::dup2(saved_.get(), STDOUT_FILENO);
      saved_.reset();
    }
    writer_.reset();
    if (reader_.valid()) {
      char chunk[4096];
      for (ssize_t n; (n = ::read(reader_.get(), chunk, sizeof chunk)) > 0;) {
        captured.append(chunk, static_cast<std::size_t>(n));
      }
      reader_.reset();
    }
    active_ = false;
    return captured;
  }

 private:
  platform::FileDescriptor reader_;
  platform::FileDescriptor writer_;
  platform::FileDescriptor saved_;
  bool active_ = false;
};

// A payload as the decoder keeps it, or an absent one.
platform::IpAddressBytes ip(const std::optional<Bytes>& address) {
  // An absent payload gives a default-constructed IpAddressBytes, which the tests use for entries
  // with no address.
  return address.has_value() ? platform::IpAddressBytes::of(*address) : platform::IpAddressBytes{};
}

// With std::nullopt the record gets a default HardwareAddress, as for the ARPHRD_NONE link below.
LinkRecord link(std::int32_t index, std::uint16_t type, const std::optional<Bytes>& address) {
  return LinkRecord{.index = index,
                    .type = type,
                    .hardwareAddress = address.has_value() ? platform::HardwareAddress::of(*address)
                                                           : platform::HardwareAddress{}};
}

// With no local address the record has only address, so local is empty; a local address stands in
// for a point-to-point peer.
AddrRecord inet(std::uint32_t index, const Bytes& address,
                const std::optional<Bytes>& local = std::nullopt) {
  return AddrRecord{.family = AF_INET,
                    .prefixLength = 24,
                    .index = index,
                    .local = ip(local),
                    .address = ip(address)};
}

AddrRecord inet6(std::uint32_t index, const Bytes& address,
                 const std::optional<Bytes>& local = std::nullopt) {
  return AddrRecord{.family = AF_INET6,
                    .prefixLength = 64,
                    .index = index,
                    .local = ip(local),
                    .address = ip(address)};
}

// Builds an IPv4-mapped IPv6 address: ten zero bytes, two 0xff bytes, then the four IPv4 bytes,
// i.e. ::ffff:a.b.c.d.
Bytes mapped(unsigned a, unsigned b, unsigned c, unsigned d) {
  return bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d});
}

// Takes head by value and appends tail, giving a new buffer.
Bytes cat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const Bytes kEther1 = bytes({0x02, 0x00, 0x5e, 0x00, 0x53, 0x01});
const Bytes kEther2 = bytes({0x02, 0x00, 0x5e, 0x00, 0x53, 0x02});
const Bytes kIpv6Loopback = bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
// 2001:db8::1, also used as a 16-byte payload for tunnel links.
const Bytes kIpv6Doc = bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

// 32 bytes, a0 to bf: as long as a link-layer address gets.
const Bytes kLongest = [] {
  Bytes out;
  for (unsigned i = 0; i < 32; ++i) {
    out.push_back(static_cast<std::byte>(0xa0 + i));
  }
  return out;
}();

// The text is lowercase two-digit hex bytes joined by ':'. An address that is empty, all zero or
// on loopback gives "". A tunnel link gives "" only when the address length matches its IP family
// (4 bytes for ipip, sit and gre, 16 for ip6tnl and ip6gre); other lengths are formatted. n bytes
// give 3n-1 characters: 8 give 23, and 20 give 59.
TEST(HardwareAddrText, FormatsAnyLengthAndDropsNonAddresses) {
  Bytes twenty;
  for (unsigned i = 0; i < 20; ++i) {
    twenty.push_back(static_cast<std::byte>(0xa0 + i));
  }
  struct Case {
    const char* name;
    Bytes address;
    std::uint16_t type;
    std::string text;
  };
  const Case cases[] = {
      {"ethernet", bytes({0x00, 0x1b, 0x21, 0xab, 0xcd, 0xef}), ARPHRD_ETHER, "00:1b:21:ab:cd:ef"},
      {"8 bytes", bytes({1, 2, 3, 4, 5, 6, 7, 0xff}), ARPHRD_EUI64, "01:02:03:04:05:06:07:ff"},
      {"20 bytes", twenty, ARPHRD_INFINIBAND,
       "a0:a1:a2:a3:a4:a5:a6:a7:a8:a9:aa:ab:ac:ad:ae:af:b0:b1:b2:b3"},
      {"single byte", bytes({0x0f}), ARPHRD_ETHER, "0f"},
      {"empty", Bytes{}, ARPHRD_ETHER, ""},
      {"zeros", Bytes(6), ARPHRD_ETHER, ""},
      {"loopback", Bytes(6), ARPHRD_LOOPBACK, ""},
      {"ipip with its IPv4 address", bytes({192, 0, 2, 1}), ARPHRD_TUNNEL, ""},
      {"sit with its IPv4 address", bytes({192, 0, 2, 1}), ARPHRD_SIT, ""},
      {"gre with its IPv4 address", bytes({192, 0, 2, 1}), ARPHRD_IPGRE, ""},
      {"ip6tnl with its IPv6 address", kIpv6Doc, ARPHRD_TUNNEL6, ""},
      {"ip6gre with its IPv6 address", kIpv6Doc, ARPHRD_IP6GRE, ""},
      {"ipip with 6 bytes", kEther1, ARPHRD_TUNNEL, "02:00:5e:00:53:01"},
      {"gre with 16 bytes", kIpv6Doc, ARPHRD_IPGRE,
       "20:01:0d:b8:00:00:00:00:00:00:00:00:00:00:00:01"},
      {"ip6tnl with 4 bytes", bytes({192, 0, 2, 1}), ARPHRD_TUNNEL6, "c0:00:02:01"},
      {"ip6gre with 4 bytes", bytes({192, 0, 2, 1}), ARPHRD_IP6GRE, "c0:00:02:01"},
      {"ethernet with 4 bytes", bytes({192, 0, 2, 1}), ARPHRD_ETHER, "c0:00:02:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_identity::hardwareAddrText(c.address, c.type), c.text);
  }
  EXPECT_EQ(host_identity::hardwareAddrText(bytes({1, 2, 3, 4, 5, 6, 7, 8}), ARPHRD_EUI64).size(),
            23u);
  EXPECT_EQ(host_identity::hardwareAddrText(twenty, ARPHRD_INFINIBAND).size(), 59u);
}

// Links whose text would be empty are dropped, the rest keep link order, and an address seen twice
// is listed twice.
TEST(MacAddrsFromLinks, KeepsLinkOrderAndDuplicates) {
  struct Case {
    const char* name;
    std::vector<LinkRecord> links;
    std::vector<std::string> macAddrs;
  };
  const Case cases[] = {
      {"loopback only", {link(1, ARPHRD_LOOPBACK, Bytes(6))}, {}},
      {"two ethernet links",
       {link(1, ARPHRD_LOOPBACK, Bytes(6)), link(2, ARPHRD_ETHER, kEther2),
        link(3, ARPHRD_ETHER, kEther1)},
       {"02:00:5e:00:53:02", "02:00:5e:00:53:01"}},
      {"links without an address in between",
       {link(1, ARPHRD_ETHER, kEther1), link(2, ARPHRD_NONE, std::nullopt),
        link(3, ARPHRD_IPGRE, bytes({192, 0, 2, 1})), link(4, ARPHRD_ETHER, Bytes{}),
        link(5, ARPHRD_ETHER, kEther2)},
       {"02:00:5e:00:53:01", "02:00:5e:00:53:02"}},
      {"duplicates",
       {link(7, ARPHRD_ETHER, kEther1), link(8, ARPHRD_ETHER, kEther1)},
       {"02:00:5e:00:53:01", "02:00:5e:00:53:01"}},
      {"longest link-layer address, written whole",
       {link(9, ARPHRD_INFINIBAND, kLongest)},
       {"a0:a1:a2:a3:a4:a5:a6:a7:a8:a9:aa:ab:ac:ad:ae:af:"
        "b0:b1:b2:b3:b4:b5:b6:b7:b8:b9:ba:bb:bc:bd:be:bf"}},
      {"no links", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_identity::macAddrsFromLinks(c.links), c.macAddrs);
  }
}

// The message is a fixed prefix followed by the failing step's name and the errno text;
// kParseRouteAttr with EINVAL gives "parsenetlinkrouteattr: invalid argument".
TEST(MacAddrsFromLinkTable, GivesTheFailureMessageWithoutPrintingIt) {
  const platform::LinkTable failed =
      base::Failed{NetlinkFailure{NetlinkStep::kParseRouteAttr, EINVAL}};
  StdoutCapture quiet;
  ASSERT_TRUE(quiet.active());
  const host_identity::MacAddrList macAddrs = host_identity::macAddrsFromLinkTable(failed);
  ASSERT_FALSE(macAddrs);
  EXPECT_EQ(macAddrs.error(),
            "fail to get net interfaces: route ip+net: parsenetlinkrouteattr: invalid argument");

  const platform::LinkTable read = std::vector<LinkRecord>{link(2, ARPHRD_ETHER, kEther1)};
  EXPECT_EQ(host_identity::macAddrsFromLinkTable(read),
            host_identity::MacAddrList(std::vector<std::string>{"02:00:5e:00:53:01"}));
  // The failure is the caller's to print.
  EXPECT_EQ(quiet.finish(), "");
}

// Without a free descriptor the netlink socket cannot be opened: the
// service reports that on standard output and answers with empty texts.
TEST(ReplyTexts, ReportSocketFailure) {
  // The capture is set up before the limit drops, because the pipe needs descriptors. The limit is
  // restored right after readIdentity, so finishing the capture and writing test output can open
  // descriptors again.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  StdoutCapture capture;
  ASSERT_TRUE(capture.active());

  rlimit none = saved;
  // With the current limit at 0, no new descriptor can be opened, so opening the netlink socket
  // fails with "too many open files".
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const std::optional<service::ReplyTexts> texts =
      service::replyTextsPrintingFailure(host_identity::readIdentity());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(capture.finish(),
            "fail to get net interfaces: route ip+net: netlinkrib: too many open files");
  // A socket failure still yields empty reply texts, not std::nullopt.
  EXPECT_EQ(texts, service::ReplyTexts{});
}

// One reading gives both texts; a failed link table is reported and leaves
// both empty, a failed address table only the IPv4 text, and tables that
// never held still give no reply at all.
TEST(ReplyTexts, ComeFromOneReadingOfBothTables) {
  const platform::LinkTable links =
      std::vector<LinkRecord>{link(1, ARPHRD_LOOPBACK, Bytes(6)), link(2, ARPHRD_ETHER, kEther1),
                              link(3, ARPHRD_ETHER, kEther2)};
  const platform::AddrTable addrs =
      std::vector<AddrRecord>{inet(1, bytes({127, 0, 0, 1})), inet(3, bytes({192, 0, 2, 3})),
                              inet(2, bytes({192, 0, 2, 2}))};
  // EPERM gives "operation not permitted". kTablesUnsettled is reported as "interrupted system
  // call" and is the only failure here that yields no reply at all.
  const base::Failed denied{NetlinkFailure{NetlinkStep::kRib, EPERM}};
  const base::Failed unsettled{platform::kTablesUnsettled};
  struct Case {
    const char* name;
    platform::RouteTables tables;
    std::optional<service::ReplyTexts> texts;
    std::string printed;
  };
  const Case cases[] = {
      {"both read",
       {links, addrs},
       service::ReplyTexts{"02:00:5e:00:53:01", "192.0.2.3,192.0.2.2"},
       ""},
      {"link table unreadable",
       {denied, denied},
       service::ReplyTexts{},
       "fail to get net interfaces: route ip+net: netlinkrib: operation not permitted"},
      {"address table unreadable",
       {links, denied},
       service::ReplyTexts{"02:00:5e:00:53:01", ""},
       ""},
      {"tables never held still",
       {unsettled, unsettled},
       std::nullopt,
       "fail to get net interfaces: route ip+net: netlinkrib: interrupted system call"},
      {"address table never held still",
       {links, unsettled},
       std::nullopt,
       "fail to get net interfaces: route ip+net: netlinkrib: interrupted system call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The identity is built before the capture starts, so only what replyTextsPrintingFailure
    // prints is compared.
    const host_identity::Identity identity = host_identity::identityFromTables(c.tables);
    // settled is false exactly in the rows that expect no reply.
    EXPECT_EQ(identity.settled, c.texts.has_value());
    StdoutCapture capture;
    ASSERT_TRUE(capture.active());
    const std::optional<service::ReplyTexts> texts = service::replyTextsPrintingFailure(identity);
    EXPECT_EQ(capture.finish(), c.printed);
    EXPECT_EQ(texts, c.texts);
  }
}

// Every link here is known. Non-loopback links 2 and 3 carry the addresses under test, and
// addresses on link 1 are checked for loopback filtering.
TEST(LocalIpFromAddrs, ListsNonLoopbackIpv4InOrder) {
  const std::vector<LinkRecord> links = {link(1, ARPHRD_LOOPBACK, Bytes(6)),
                                         link(2, ARPHRD_ETHER, kEther1),
                                         link(3, ARPHRD_ETHER, kEther2)};
  struct Case {
    const char* name;
    std::vector<AddrRecord> addrs;
    std::string text;
  };
  const Case cases[] = {
      {"loopback only", {inet(1, bytes({127, 0, 0, 1})), inet6(1, kIpv6Loopback)}, ""},
      {"nothing", {}, ""},
      {"two on one interface and one on another",
       {inet(1, bytes({127, 0, 0, 1})), inet(3, bytes({192, 0, 2, 10})),
        inet(2, bytes({198, 51, 100, 7})), inet(3, bytes({192, 0, 2, 11}))},
       "192.0.2.10,198.51.100.7,192.0.2.11"},
      {"point-to-point takes the local address, not the peer",
       {inet(2, bytes({192, 0, 2, 2}), bytes({192, 0, 2, 1}))},
       "192.0.2.1"},
      {"IPv4-mapped IPv6", {inet6(2, mapped(198, 51, 100, 9))}, "198.51.100.9"},
      {"127/8 on an ethernet link",
       {inet(2, bytes({127, 0, 1, 1})), inet(2, bytes({192, 0, 2, 1})),
        inet(3, bytes({127, 200, 3, 4}))},
       "192.0.2.1"},
      {"IPv4-mapped loopback",
       {inet6(2, mapped(127, 0, 0, 1)), inet6(2, mapped(127, 9, 9, 9))},
       ""},
      {"IPv4-compatible and near-mapped IPv6",
       {inet6(2, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 1})),
        inet6(2, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 192, 0, 2, 2})),
        inet6(2, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 192, 0, 2, 3})),
        inet6(2, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff, 192, 0, 2, 4}))},
       ""},
      {"IPv6 never appears",
       {inet6(2, kIpv6Doc), inet(2, bytes({192, 0, 2, 1})), inet6(3, kIpv6Doc)},
       "192.0.2.1"},
      {"link-local and all-zero IPv4 count",
       {inet(2, bytes({169, 254, 1, 1})), inet(3, bytes({0, 0, 0, 0}))},
       "169.254.1.1,0.0.0.0"},
      {"largest values", {inet(2, bytes({255, 255, 255, 255}))}, "255.255.255.255"},
      {"wrong lengths and other families are skipped",
       {inet(2, mapped(192, 0, 2, 1)), inet6(2, bytes({192, 0, 2, 2})),
        AddrRecord{.family = AF_PACKET,
                   .prefixLength = 24,
                   .index = 2,
                   .local = {},
                   .address = ip(bytes({192, 0, 2, 3}))},
        inet(2, bytes({192, 0, 2, 4}))},
       "192.0.2.4"},
      {"an unusable local address hides the good peer",
       {inet(2, bytes({192, 0, 2, 2}), bytes({192, 0, 2})), inet(3, bytes({192, 0, 2, 5}))},
       "192.0.2.5"},
      {"entry without any address",
       {inet(2, Bytes{}),
        AddrRecord{.family = AF_INET, .prefixLength = 24, .index = 2, .local = {}, .address = {}}},
       ""},
      // The decoder keeps a longer address's size and its first 16 bytes; the
      // IPv6 entries' first 16 bytes are ::ffff:192.0.2.1, so only the size
      // tells them apart from an IPv4-mapped address.
      {"addresses longer than 16 bytes are of the wrong size",
       {inet(2, bytes({192, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
        inet6(2, cat(mapped(192, 0, 2, 1), bytes({0, 0, 0, 0}))),
        inet6(3, mapped(198, 51, 100, 9), cat(mapped(192, 0, 2, 1), bytes({7}))),
        inet(3, bytes({192, 0, 2, 5}))},
       "192.0.2.5"},
      {"address on an unknown interface empties the whole text",
       {inet(2, bytes({192, 0, 2, 1})), inet(4, bytes({192, 0, 2, 2})),
        inet(3, bytes({192, 0, 2, 3}))},
       ""},
  };
  // Each row is checked against the same three links.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_identity::localIpFromAddrs(links, c.addrs), c.text);
  }
}

// The address table names interfaces by index; whatever order the link table
// lists them in, every listed interface is found and no other.
TEST(LocalIpFromAddrs, FindsInterfacesWhateverTheLinkOrder) {
  // Index 1 is loopback and is dropped; 40000 checks that large indexes are found. Each expected
  // text follows this table's order: 9, 2, then 40000.
  const std::vector<AddrRecord> addrs = {
      inet(9, bytes({192, 0, 2, 9})), inet(2, bytes({192, 0, 2, 2})),
      inet(40000, bytes({198, 51, 100, 4})), inet(1, bytes({127, 0, 0, 1}))};
  // Every link gets the same Ethernet address, so only the indexes and their order differ between
  // rows.
  const auto links = [](std::initializer_list<std::int32_t> indexes) {
    std::vector<LinkRecord> out;
    for (std::int32_t index : indexes) {
      out.push_back(link(index, ARPHRD_ETHER, kEther1));
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<LinkRecord> links;
    std::string text;
  };
  // If any address's index is missing from the links, the text is "" rather than a partial list:
  // {40000, 1, 2, 8} lacks 9.
  const Case cases[] = {
      {"ascending", links({1, 2, 9, 40000}), "192.0.2.9,192.0.2.2,198.51.100.4"},
      {"descending", links({40000, 9, 2, 1}), "192.0.2.9,192.0.2.2,198.51.100.4"},
      {"shuffled, with extra links", links({9, 3, 40000, 1, 7, 2}),
       "192.0.2.9,192.0.2.2,198.51.100.4"},
      {"shuffled, one missing", links({40000, 1, 2, 8}), ""},
      {"shuffled, the last missing", links({9, 2, 1}), ""},
      {"no links", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_identity::localIpFromAddrs(c.links, addrs), c.text);
  }
}

// Unlike replyTextsPrintingFailure, localIpFromTables gives "" for a failure in either table and
// prints nothing. Note that it takes the address table first.
TEST(LocalIpFromTables, UnreadableTableGivesEmptyTextSilently) {
  const platform::LinkTable links = std::vector<LinkRecord>{link(2, ARPHRD_ETHER, kEther1)};
  const platform::AddrTable addrs = std::vector<AddrRecord>{inet(2, bytes({192, 0, 2, 1}))};
  const base::Failed failure{NetlinkFailure{NetlinkStep::kRib, EPERM}};
  const platform::LinkTable failedLinks = failure;
  const platform::AddrTable failedAddrs = failure;

  StdoutCapture capture;
  ASSERT_TRUE(capture.active());
  EXPECT_EQ(host_identity::localIpFromTables(addrs, links), "192.0.2.1");
  EXPECT_EQ(host_identity::localIpFromTables(failedAddrs, links), "");
  EXPECT_EQ(host_identity::localIpFromTables(addrs, failedLinks), "");
  EXPECT_EQ(capture.finish(), "");
}

// ---------------------------------------------------------------------------
// Against the kernel, inside a network namespace created for the test.

struct Identity {
  // A plain copy of what readIdentity returned inside the namespace. entered is false if the
  // thread could not join the namespace, failure holds the hardware-address error text, and time
  // covers the readIdentity call alone.
  bool entered = false;
  bool settled = false;
  std::vector<std::string> macAddrs;
  std::string localIp;
  std::string failure;
  std::chrono::microseconds time{};
};

// Reads the host identity from a thread that has joined the namespace; the
// sockets it opens belong to that namespace, the rest of the process stays put.
Identity identityInside(const support::Netns& netns) {
  // The lambda runs on the joining thread and writes into identity by reference; inNamespace's
  // result is stored as entered.
  Identity identity;
  identity.entered = support::inNamespace(netns, [&identity] {
    const auto start = std::chrono::steady_clock::now();
    const host_identity::Identity read = host_identity::readIdentity();
    identity.time = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    identity.settled = read.settled;
    // On success the list is copied and failure stays empty; on failure the list is empty and
    // failure holds the error text.
    identity.macAddrs = read.macAddrs ? *read.macAddrs : std::vector<std::string>{};
    identity.failure = read.macAddrs ? std::string{} : read.macAddrs.error();
    identity.localIp = read.localIp;
  });
  return identity;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\\", pos);
    if (start == std::string::npos) {
      break;
    }
    const std::size_t end = line.find_first_of(" \t\\", start);
    out.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    pos = end == std::string::npos ? line.size() : end;
  }
  return out;
}

// A final newline adds no empty last line, but an empty line in the middle becomes "".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      end = text.size();
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The hardware addresses `ip -o link` shows ("link/ether 02:..."), in its
// order, leaving out the all-zero ones. The namespace holds no IP tunnels, so
// no other rule is needed.
std::vector<std::string> macAddrsShownByIp(const support::Netns& netns) {
  // Each line gives at most one address: the word after the first "link/..." word, unless that
  // word is "brd" or made only of '0' and ':' (as 00:00:00:00:00:00 for loopback).
  std::vector<std::string> macAddrs;
  for (const std::string& line : lines(netns.ipOutput({"-o", "link", "show"}))) {
    const std::vector<std::string> w = words(line);
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
      if (w[i].rfind("link/", 0) == 0 && w[i + 1] != "brd" &&
          w[i + 1].find_first_not_of("0:") != std::string::npos) {
        macAddrs.push_back(w[i + 1]);
        break;
      }
    }
  }
  return macAddrs;
}

// The IPv4 addresses `ip -o addr` shows, including IPv4-mapped IPv6 ones,
// leaving out 127/8, joined by ",".
std::string localIpShownByIp(const support::Netns& netns) {
  // In each line the first inet word, or the first inet6 word with a mapped dotted address,
  // decides the line; other inet6 words are passed over.
  std::string text;
  for (const std::string& line : lines(netns.ipOutput({"-o", "addr", "show"}))) {
    const std::vector<std::string> w = words(line);
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
      std::string address = w[i + 1].substr(0, w[i + 1].find('/'));
      if (w[i] == "inet6" && address.rfind("::ffff:", 0) == 0 &&
          address.find('.') != std::string::npos) {
        address = address.substr(7);
      } else if (w[i] != "inet") {
        continue;
      }
      if (address.rfind("127.", 0) != 0) {
        text.append(text.empty() ? "" : ",").append(address);
      }
      break;
    }
  }
  return text;
}

// "" gives no parts, while a trailing comma adds an empty part because the loop runs while pos <=
// size. The parts are sorted, so texts can be compared regardless of order.
std::vector<std::string> sortedSplit(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (!text.empty() && pos <= text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string::npos) {
      end = text.size();
    }
    parts.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

// A fresh namespace holds only loopback, which gives no hardware address and no IPv4 text.
TEST(HostIdentityKernel, MatchesWhatIpListsInAFreshNamespace) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to create a network namespace";
  }
  const support::Netns netns;
  const Identity empty = identityInside(netns);
  ASSERT_TRUE(empty.entered);
  EXPECT_EQ(empty.macAddrs, std::vector<std::string>{});  // loopback only
  EXPECT_EQ(empty.localIp, "");

  netns.ipBatch(
      "link set lo up\n"
      "link add va address 02:00:5e:00:53:0a type veth peer name vb address "
      "02:00:5e:00:53:0b\n"
      "link add vc address 02:00:5e:00:53:0c type veth peer name vd address "
      "02:00:5e:00:53:0a\n"
      "link set vc up\n"
      "addr add 192.0.2.1/24 dev vb\n"
      "addr add 198.51.100.7/24 dev vb\n"
      "addr add 192.0.2.5 peer 192.0.2.6/32 dev va\n"
      "addr add 127.0.1.1/8 dev va\n"
      "addr add 2001:db8::1/64 dev va nodad\n"
      "addr add ::ffff:198.51.100.9/128 dev vc nodad\n"
      "addr add 2001:db8::2/64 dev vd nodad\n");

  const Identity identity = identityInside(netns);
  ASSERT_TRUE(identity.entered);
  EXPECT_EQ(identity.failure, "");
  EXPECT_TRUE(identity.settled);

  // The order must match ip's own listing, and the sorted content is checked on its own, so an
  // error in the ip parsing above cannot hide a wrong result.
  EXPECT_EQ(identity.macAddrs, macAddrsShownByIp(netns));
  std::vector<std::string> sortedMacs = identity.macAddrs;
  std::sort(sortedMacs.begin(), sortedMacs.end());
  EXPECT_EQ(sortedMacs, (std::vector<std::string>{"02:00:5e:00:53:0a", "02:00:5e:00:53:0a",
                                                  "02:00:5e:00:53:0b", "02:00:5e:00:53:0c"}));

  EXPECT_EQ(identity.localIp, localIpShownByIp(netns));
  EXPECT_EQ(sortedSplit(identity.localIp),
            (std::vector<std::string>{"192.0.2.1", "192.0.2.5", "198.51.100.7", "198.51.100.9"}));
}

// A thousand interfaces make the answers span many datagrams.
TEST(HostIdentityKernel, ThousandInterfaces) {
  // Each pair adds two links with kernel-chosen hardware addresses. The IPv4 /32 goes on aN, using
  // 192.0.2.x for the first 250 pairs and 198.51.100.x for the rest, so all 500 addresses differ.
  // The IPv6 address on bN must not appear.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to create a network namespace";
  }
  const support::Netns netns;
  constexpr int kPairs = 500;
  std::string commands;
  for (int i = 0; i < kPairs; ++i) {
    const std::string n = std::to_string(i);
    commands += "link add a" + n + " type veth peer name b" + n + "\n";
    const std::string host = std::to_string(i % 250 + 1);
    commands += "addr add " + std::string(i < 250 ? "192.0.2." : "198.51.100.") + host +
                "/32 dev a" + n + "\n";
    commands += "addr add 2001:db8::" + std::to_string(i + 1) + "/128 dev b" + n + " nodad\n";
  }
  netns.ipBatch(commands);

  const Identity identity = identityInside(netns);
  ASSERT_TRUE(identity.entered);
  EXPECT_EQ(identity.failure, "");
  EXPECT_TRUE(identity.settled);
  // 1000 hardware addresses, one per veth end; loopback adds none because its address is all zero.
  EXPECT_EQ(identity.macAddrs.size(), 2u * kPairs);
  EXPECT_EQ(identity.macAddrs, macAddrsShownByIp(netns));
  EXPECT_EQ(sortedSplit(identity.localIp).size(), static_cast<std::size_t>(kPairs));
  EXPECT_EQ(identity.localIp, localIpShownByIp(netns));

  // Records how long readIdentity took as a property of the test result.
  RecordProperty("readIdentity_us", std::to_string(identity.time.count()));
}

}  // namespace
