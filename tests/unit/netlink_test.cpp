/*
 * Tests the decoding of netlink dump datagrams into link and address records, and the text that
 * describes a decode failure. Each test builds datagrams with netlink_builder and passes them,
 * with kSeq as the expected sequence, to decodeLinkDatagram or decodeAddrDatagram. These decoders
 * append records to a vector the test owns and return a DumpProgress. A DumpProgress holds either
 * a DumpState, which is kDone once NLMSG_DONE has been read, or a NetlinkFailure that names the
 * step and the errno; failureOf and isDone unpack it. Several tests pass more than one datagram
 * into the same vector, which shows that records build up across calls until the dump is done.
 */
#include <gtest/gtest.h>
#include <linux/if_arp.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "platform/netlink_decode.h"
#include "support/netlink_builder.h"
#include "support/netlink_print.h"

namespace {

using namespace netlink_builder;
using platform::AddrRecord;
using platform::DumpProgress;
using platform::HardwareAddress;
using platform::IpAddressBytes;
using platform::LinkRecord;
using platform::NetlinkFailure;
using platform::NetlinkStep;

// Faults in the netlink message itself, whether in framing or in a short NLMSG_DONE or NLMSG_ERROR
// body, give kBadMessage. Faults in the fixed ifinfomsg or ifaddrmsg header or in an attribute
// give kBadAttr, as the tests below show.
constexpr NetlinkFailure kBadMessage{NetlinkStep::kParseMessage, EINVAL};
constexpr NetlinkFailure kBadAttr{NetlinkStep::kParseRouteAttr, EINVAL};

// The two MACs differ only in their last byte, so a test can tell which one a record kept.
const Bytes kMac1 = bytes({0x02, 0x00, 0x5e, 0x00, 0x53, 0x01});
const Bytes kMac2 = bytes({0x02, 0x00, 0x5e, 0x00, 0x53, 0x02});

HardwareAddress hw(const Bytes& address) {
  return HardwareAddress::of(address);
}

// The name every link of netlink_builder carries.
const platform::InterfaceName kNic = platform::InterfaceName::of(bytes({'n', 'i', 'c', 0}));

IpAddressBytes ip(const Bytes& address) {
  return IpAddressBytes::of(address);
}

// Bytes 1, 2, ..., n.
Bytes counting(std::size_t n) {
  // Each byte differs from its neighbours, so a kept prefix or a cut shows up in a comparison; for
  // example, counting(3) is 1, 2, 3.
  Bytes out;
  for (std::size_t i = 1; i <= n; ++i) {
    out.push_back(static_cast<std::byte>(i));
  }
  return out;
}

// The failure a decoded datagram reported, if any, and whether it ended the dump.
std::optional<NetlinkFailure> failureOf(const DumpProgress& progress) {
  // A true progress means no failure, whether or not the dump is done, so both cases give nullopt
  // here; isDone tells them apart.
  return progress ? std::nullopt : std::optional(progress.error());
}

bool isDone(const DumpProgress& progress) {
  // False both for a failure and for a dump still waiting for NLMSG_DONE.
  return progress && *progress == platform::DumpState::kDone;
}

// The test's messages carry kSeq unless a test sets another seq; messages with any other seq are
// skipped.
DumpProgress decodeLinks(const Bytes& datagram, std::vector<LinkRecord>& links) {
  return platform::decodeLinkDatagram(datagram, kSeq, links);
}

DumpProgress decodeAddrs(const Bytes& datagram, std::vector<AddrRecord>& addrs) {
  return platform::decodeAddrDatagram(datagram, kSeq, addrs);
}

TEST(NetlinkDecode, LinksKeepOrderTypeAndAddressPresence) {
  // Link 5's last attribute has no padding, and link 5 comes last in the second datagram.
  Message unpadded = link(5, ARPHRD_ETHER, kMac2);
  unpadded.padLastAttr = false;  // 6-byte payload: the message ends 2 bytes short of alignment
  Message withUnknown = link(6, ARPHRD_ETHER, kMac1);
  withUnknown.attrs.push_back(Attr{.type = 0x7fff, .payload = bytes({1, 2, 3})});
  // The decoder must step over a 200-byte IFLA_STATS64 placed first and an unknown type 0x7fff
  // placed last without ending the message.
  withUnknown.attrs.insert(withUnknown.attrs.begin(),
                           Attr{.type = IFLA_STATS64, .payload = Bytes(200)});

  std::vector<LinkRecord> links;
  // Four links and no NLMSG_DONE, so the dump stays open without failing. Link 3 has no
  // IFLA_ADDRESS and link 4 has an empty one, so their records differ in hardwareAddress.present.
  const DumpProgress progress =
      decodeLinks(datagram({link(1, ARPHRD_LOOPBACK, Bytes(6)), link(2, ARPHRD_ETHER, kMac1),
                            link(3, ARPHRD_NONE, std::nullopt), link(4, ARPHRD_ETHER, Bytes{})}),
                  links);
  EXPECT_FALSE(isDone(progress));
  EXPECT_FALSE(failureOf(progress).has_value());

  // The unpadded message must be last in its datagram: nothing can follow it.
  EXPECT_TRUE(decodeLinks(datagram({withUnknown, unpadded}), links));

  // Records follow datagram order, not index order: link 6 comes before link 5, and both are
  // appended after the first call's four.
  const std::vector<LinkRecord> expected = {
      {.index = 1, .type = ARPHRD_LOOPBACK, .hardwareAddress = hw(Bytes(6)), .name = kNic},
      {.index = 2, .type = ARPHRD_ETHER, .hardwareAddress = hw(kMac1), .name = kNic},
      {.index = 3, .type = ARPHRD_NONE, .hardwareAddress = {}, .name = kNic},
      {.index = 4, .type = ARPHRD_ETHER, .hardwareAddress = hw(Bytes{}), .name = kNic},
      {.index = 6, .type = ARPHRD_ETHER, .hardwareAddress = hw(kMac1), .name = kNic},
      {.index = 5, .type = ARPHRD_ETHER, .hardwareAddress = hw(kMac2), .name = kNic},
  };
  EXPECT_EQ(links, expected);
}

// The client names the links it asks: IFLA_IFNAME up to its NUL, the first
// one when it repeats, and at most 16 bytes of a longer one.
TEST(NetlinkDecode, LinkNameIsTheFirstNameUpToItsNul) {
  // Cases: a second IFLA_IFNAME is ignored, and a name without a NUL is taken whole. A lone NUL
  // and a missing attribute both give the empty name, and 20 bytes are cut to 16.
  const struct {
    std::vector<Bytes> names;
    std::string expected;
  } cases[] = {
      {{bytes({'e', 't', 'h', '0', 0})}, "eth0"},
      {{bytes({'e', 't', 'h', '0', 0}), bytes({'w', 'a', 'n', 0})}, "eth0"},
      {{bytes({'a', 'b'})}, "ab"},
      {{Bytes(1)}, ""},
      {{}, ""},
      {{Bytes(20, std::byte{'x'})}, std::string(16, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Built from ifinfo directly, so the only IFLA_IFNAME attributes are those of the case.
    Message message{.type = RTM_NEWLINK, .fixed = ifinfo(2, ARPHRD_ETHER)};
    for (const Bytes& name : c.names) {
      message.attrs.push_back(Attr{.type = IFLA_IFNAME, .payload = name});
    }
    std::vector<LinkRecord> links;
    ASSERT_TRUE(decodeLinks(datagram({message}), links));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(platform::linkName(links[0]), c.expected);
  }
}

TEST(NetlinkDecode, AddressesKeepFamilyPrefixIndexLocalAndPeer) {
  const Bytes local = bytes({192, 0, 2, 1});
  const Bytes peer = bytes({192, 0, 2, 2});
  const Bytes v6 = bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

  std::vector<AddrRecord> addrs;
  // The IPv4 message carries both IFA_ADDRESS (the peer) and IFA_LOCAL. The IPv6 message carries
  // only IFA_ADDRESS, and its IFA_LABEL is ignored. The last message has no attributes, so both of
  // its addresses are absent.
  const DumpProgress progress = decodeAddrs(
      datagram({
          addr(AF_INET, 32, 3,
               {{.type = IFA_ADDRESS, .payload = peer}, {.type = IFA_LOCAL, .payload = local}}),
          addr(AF_INET6, 64, 4,
               {{.type = IFA_ADDRESS, .payload = v6}, {.type = IFA_LABEL, .payload = Bytes(4)}}),
          addr(AF_INET, 8, 1, {}),
          done(),
      }),
      addrs);
  EXPECT_TRUE(isDone(progress));
  EXPECT_FALSE(failureOf(progress).has_value());

  const std::vector<AddrRecord> expected = {
      {.family = AF_INET, .prefixLength = 32, .index = 3, .local = ip(local), .address = ip(peer)},
      {.family = AF_INET6, .prefixLength = 64, .index = 4, .local = {}, .address = ip(v6)},
      {.family = AF_INET, .prefixLength = 8, .index = 1, .local = {}, .address = {}},
  };
  EXPECT_EQ(addrs, expected);
}

// What the client needs to find broadcast addresses: the link's IFF_* flags
// and the address's IFA_BROADCAST (first occurrence, like every attribute).
TEST(NetlinkDecode, LinksKeepFlagsAndAddressesTheirBroadcast) {
  Message up = link(2, ARPHRD_ETHER, kMac1);
  // The builder's link leaves flags at 0, as links[1] shows; replacing the fixed header with an
  // ifinfomsg that carries IFF_* flags sets them for link 2.
  ifinfomsg info{};
  info.ifi_index = 2;
  info.ifi_type = ARPHRD_ETHER;
  info.ifi_flags = IFF_UP | IFF_BROADCAST | IFF_RUNNING;
  up.fixed = raw(info);
  std::vector<LinkRecord> links;
  ASSERT_TRUE(decodeLinks(datagram({up, link(3, ARPHRD_ETHER, kMac2)}), links));
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].flags, unsigned{IFF_UP | IFF_BROADCAST | IFF_RUNNING});
  EXPECT_EQ(links[1].flags, 0u);

  const Bytes local = bytes({192, 0, 2, 1});
  const Bytes broadcast = bytes({192, 0, 2, 255});
  std::vector<AddrRecord> addrs;
  // The first message has two IFA_BROADCAST attributes, and the first one, .255, is kept. The
  // second message has none, so its broadcast is absent.
  ASSERT_TRUE(decodeAddrs(datagram({
                              addr(AF_INET, 24, 2,
                                   {{.type = IFA_ADDRESS, .payload = local},
                                    {.type = IFA_LOCAL, .payload = local},
                                    {.type = IFA_BROADCAST, .payload = broadcast},
                                    {.type = IFA_BROADCAST, .payload = local}}),
                              addr(AF_INET, 32, 2, {{.type = IFA_LOCAL, .payload = local}}),
                          }),
                          addrs));
  ASSERT_EQ(addrs.size(), 2u);
  EXPECT_EQ(addrs[0].broadcast, ip(broadcast));
  EXPECT_FALSE(addrs[1].broadcast.present);
}

// Whether an address can be sent from yet: ifa_flags holds the low 8 IFA_F_*
// flags, IFA_FLAGS (when present, 4 bytes) all of them and wins; a first
// IFA_FLAGS of another size is none and leaves ifa_flags.
TEST(NetlinkDecode, AddressFlagsComeFromIfaFlagsOrTheirAttribute) {
  // The IFA_FLAGS payload is the raw bytes of a 32-bit value.
  const auto u32 = [](std::uint32_t value) { return raw(value); };
  // In the last case the first IFA_FLAGS has only 2 bytes and counts as none. The later 4-byte
  // zero is never read, because only a first occurrence counts, so the header's IFA_F_TENTATIVE
  // stands.
  const struct {
    const char* what;
    std::uint8_t header;
    std::vector<Attr> attrs;
    std::uint32_t flags;
  } cases[] = {
      {"no flags", 0, {}, 0},
      {"tentative in the header", IFA_F_TENTATIVE, {}, IFA_F_TENTATIVE},
      {"failed in the header",
       IFA_F_DADFAILED | IFA_F_TENTATIVE,
       {},
       IFA_F_DADFAILED | IFA_F_TENTATIVE},
      {"the attribute wins",
       IFA_F_TENTATIVE,
       {{.type = IFA_FLAGS, .payload = u32(IFA_F_PERMANENT | IFA_F_STABLE_PRIVACY)}},
       IFA_F_PERMANENT | IFA_F_STABLE_PRIVACY},
      {"its first occurrence",
       0,
       {{.type = IFA_FLAGS, .payload = u32(IFA_F_OPTIMISTIC)},
        {.type = IFA_FLAGS, .payload = u32(IFA_F_DADFAILED)}},
       IFA_F_OPTIMISTIC},
      {"an attribute of 2 bytes is none",
       IFA_F_TENTATIVE,
       {{.type = IFA_FLAGS, .payload = bytes({0, 0})}, {.type = IFA_FLAGS, .payload = u32(0)}},
       IFA_F_TENTATIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AddrRecord> addrs;
    // The last argument of addr fills the header's 8-bit ifa_flags.
    ASSERT_TRUE(decodeAddrs(datagram({addr(AF_INET6, 64, 2, c.attrs, c.header)}), addrs));
    ASSERT_EQ(addrs.size(), 1u);
    EXPECT_EQ(platform::addressFlags(addrs[0]), c.flags);
  }
}

TEST(NetlinkDecode, RepeatedAttributeKeepsFirstOccurrence) {
  Message twoMacs = link(2, ARPHRD_ETHER, kMac1);
  // A second IFLA_ADDRESS holding kMac2 follows the builder's kMac1, and kMac1 must be the one
  // kept.
  twoMacs.attrs.push_back(Attr{.type = IFLA_ADDRESS, .payload = kMac2});
  std::vector<LinkRecord> links;
  ASSERT_TRUE(decodeLinks(datagram({twoMacs}), links));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].hardwareAddress, hw(kMac1));

  // An empty first occurrence still wins over a later non-empty one.
  const Bytes first = bytes({198, 51, 100, 1});
  const Bytes second = bytes({198, 51, 100, 2});
  std::vector<AddrRecord> addrs;
  ASSERT_TRUE(decodeAddrs(datagram({addr(AF_INET, 24, 2,
                                         {
                                             {.type = IFA_LOCAL, .payload = first},
                                             {.type = IFA_ADDRESS, .payload = Bytes{}},
                                             {.type = IFA_LOCAL, .payload = second},
                                             {.type = IFA_ADDRESS, .payload = second},
                                         })}),
                          addrs));
  ASSERT_EQ(addrs.size(), 1u);
  EXPECT_EQ(addrs[0].local, ip(first));
  // The empty first IFA_ADDRESS is present with size 0, which equality tells apart from an absent
  // one.
  EXPECT_EQ(addrs[0].address, ip(Bytes{}));
}

// Records keep attribute payloads inline; equality must still tell an absent
// attribute from an empty one, and compare sizes and bytes.
TEST(InlinePayload, ComparesPresenceSizeAndBytes) {
  // A default HardwareAddress is absent, with size 0 and no bytes.
  const HardwareAddress absent{};
  EXPECT_FALSE(absent.present);
  EXPECT_EQ(absent.size, 0u);
  EXPECT_TRUE(absent.bytes().empty());

  const HardwareAddress mac = hw(kMac1);
  EXPECT_TRUE(mac.present);
  EXPECT_EQ(mac.size, kMac1.size());
  EXPECT_EQ(Bytes(mac.bytes().begin(), mac.bytes().end()), kMac1);

  struct Case {
    const char* name;
    IpAddressBytes a;
    IpAddressBytes b;
    bool equal;
  };
  // IpAddressBytes keeps at most 16 bytes, so long20 and long20Tail compare equal: their kept
  // bytes match and both record a size of 20.
  const Bytes long20 = counting(20);
  Bytes long20Tail = long20;
  long20Tail.back() = std::byte{0xee};  // differs only beyond the kept 16 bytes
  // Equality needs matching presence, size and kept bytes: 4 zero bytes differ from an empty
  // payload, and a 3-byte prefix differs from its 4-byte extension.
  const Case cases[] = {
      {"absent and empty", {}, ip(Bytes{}), false},
      {"absent and absent", {}, {}, true},
      {"same bytes", ip(bytes({192, 0, 2, 1})), ip(bytes({192, 0, 2, 1})), true},
      {"different bytes", ip(bytes({192, 0, 2, 1})), ip(bytes({192, 0, 2, 2})), false},
      {"prefix of the other", ip(bytes({192, 0, 2})), ip(bytes({192, 0, 2, 0})), false},
      {"zeros and empty", ip(Bytes(4)), ip(Bytes{}), false},
      {"sizes beyond the capacity", ip(counting(17)), ip(long20), false},
      {"same size, same kept bytes", ip(long20), ip(long20Tail), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both operand orders are tested, so equality is checked to be symmetric.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

// The kernel never reports a link-layer address longer than 32 bytes
// (MAX_ADDR_LEN). Up to that it is kept whole; a longer one cannot be kept
// whole, so the message is malformed, even where a first occurrence would win.
TEST(NetlinkDecode, HardwareAddressUpTo32BytesIsKeptWhole) {
  struct Case {
    const char* name;
    std::vector<Bytes> addresses;  // IFLA_ADDRESS attributes, in order
    std::optional<NetlinkFailure> failure;
    HardwareAddress kept;
  };
  // A too-long address fails the whole message even after a kept first occurrence, because every
  // occurrence is checked. A 32-byte later occurrence is accepted and then ignored.
  const Case cases[] = {
      {"20 bytes", {counting(20)}, std::nullopt, hw(counting(20))},
      {"31 bytes", {counting(31)}, std::nullopt, hw(counting(31))},
      {"32 bytes", {counting(32)}, std::nullopt, hw(counting(32))},
      {"33 bytes", {counting(33)}, kBadAttr, {}},
      {"255 bytes", {counting(255)}, kBadAttr, {}},
      {"33 bytes after a kept address", {kMac1, counting(33)}, kBadAttr, {}},
      {"32 bytes after a kept address", {kMac1, counting(32)}, std::nullopt, hw(kMac1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message message = link(7, ARPHRD_INFINIBAND, std::nullopt);
    for (const Bytes& address : c.addresses) {
      message.attrs.push_back(Attr{.type = IFLA_ADDRESS, .payload = address});
    }
    std::vector<LinkRecord> links;
    // Link 1 before and NLMSG_DONE after place the case's message in the middle of a complete
    // answer.
    const DumpProgress progress =
        decodeLinks(datagram({link(1, ARPHRD_ETHER, kMac2), message, done()}), links);
    EXPECT_EQ(failureOf(progress), c.failure);
    if (c.failure.has_value()) {
      continue;
    }
    EXPECT_TRUE(isDone(progress));
    const std::vector<LinkRecord> expected = {
        {.index = 1, .type = ARPHRD_ETHER, .hardwareAddress = hw(kMac2), .name = kNic},
        {.index = 7, .type = ARPHRD_INFINIBAND, .hardwareAddress = c.kept, .name = kNic},
    };
    EXPECT_EQ(links, expected);
    ASSERT_EQ(links.size(), 2u);
    // Size and bytes are also checked directly, so an address of up to 32 bytes must match its
    // first attribute byte for byte.
    EXPECT_EQ(links[1].hardwareAddress.size, c.kept.size);
    EXPECT_EQ(
        Bytes(links[1].hardwareAddress.bytes().begin(), links[1].hardwareAddress.bytes().end()),
        c.addresses.front());
  }
}

// No family has an address longer than 16 bytes. Such an attribute is not
// malformed: it is kept with its size and its first 16 bytes, so that its user
// sees an address of the wrong size, as it would for a 5-byte IPv4 address.
TEST(NetlinkDecode, LongAddressAttributesKeepTheirSize) {
  // 18 bytes, two more than an IpAddressBytes keeps.
  const Bytes mappedAndMore = bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1, 9, 9});
  const Bytes peer = bytes({192, 0, 2, 2});
  std::vector<AddrRecord> addrs;
  const DumpProgress progress =
      decodeAddrs(datagram({
                      addr(AF_INET6, 128, 2,
                           {{.type = IFA_ADDRESS, .payload = peer},
                            {.type = IFA_LOCAL, .payload = mappedAndMore}}),
                      addr(AF_INET, 24, 2, {{.type = IFA_ADDRESS, .payload = counting(17)}}),
                      addr(AF_INET, 24, 3, {{.type = IFA_LOCAL, .payload = counting(16)}}),
                      done(),
                  }),
                  addrs);
  EXPECT_TRUE(isDone(progress));
  EXPECT_FALSE(failureOf(progress).has_value());
  ASSERT_EQ(addrs.size(), 3u);

  EXPECT_EQ(addrs[0].address, ip(peer));
  EXPECT_TRUE(addrs[0].local.present);
  // The local address is present with size 18, but only its first 16 bytes are kept.
  EXPECT_EQ(addrs[0].local.size, 18u);
  EXPECT_EQ(Bytes(addrs[0].local.bytes().begin(), addrs[0].local.bytes().end()),
            Bytes(mappedAndMore.begin(), mappedAndMore.begin() + 16));

  EXPECT_FALSE(addrs[1].local.present);
  // IFA_ADDRESS of 17 bytes gives size 17 and bytes 1 to 16; with no IFA_LOCAL, local is absent.
  EXPECT_EQ(addrs[1].address.size, 17u);
  EXPECT_EQ(Bytes(addrs[1].address.bytes().begin(), addrs[1].address.bytes().end()), counting(16));

  // Exactly 16 bytes fit and are kept whole.
  EXPECT_EQ(addrs[2].local.size, 16u);
  EXPECT_EQ(Bytes(addrs[2].local.bytes().begin(), addrs[2].local.bytes().end()), counting(16));
  EXPECT_FALSE(addrs[2].address.present);
}

TEST(NetlinkDecode, AnswerSpansDatagramsUntilDone) {
  std::vector<LinkRecord> links;
  // Two links and no NLMSG_DONE, so the first datagram leaves the dump open.
  DumpProgress progress =
      decodeLinks(datagram({link(1, ARPHRD_ETHER, kMac1), link(2, ARPHRD_ETHER, kMac2)}), links);
  EXPECT_FALSE(isDone(progress));
  EXPECT_FALSE(failureOf(progress).has_value());

  // Nothing after NLMSG_DONE belongs to the answer.
  progress = decodeLinks(
      datagram({link(3, ARPHRD_ETHER, kMac1), done(), link(4, ARPHRD_ETHER, kMac2)}), links);
  EXPECT_TRUE(isDone(progress));
  EXPECT_FALSE(failureOf(progress).has_value());

  // Only links 1 to 3 are appended; link 4, which comes after NLMSG_DONE, is dropped.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].index, 1);
  EXPECT_EQ(links[1].index, 2);
  EXPECT_EQ(links[2].index, 3);
}

TEST(NetlinkDecode, SkipsOtherSequenceNumbersAndMessageTypes) {
  // Each of these is skipped: a link and an NLMSG_DONE carrying -EPERM under another seq, an error
  // with seq 0, an NLMSG_NOOP, and an address message inside a link dump. None of them fails or
  // ends the dump, so only link 1 is kept.
  Message stranger = link(9, ARPHRD_ETHER, kMac2);
  stranger.seq = kSeq + 1;
  Message strangersDone = done(-EPERM);
  strangersDone.seq = kSeq + 1;
  Message strangersError = error(-EPERM);
  strangersError.seq = 0;
  const Message noop{.type = NLMSG_NOOP, .fixed = {}};
  const Message addrInLinkDump =
      addr(AF_INET, 24, 1, {{.type = IFA_ADDRESS, .payload = bytes({192, 0, 2, 1})}});

  std::vector<LinkRecord> links;
  const DumpProgress progress =
      decodeLinks(datagram({stranger, strangersDone, strangersError, noop, addrInLinkDump,
                            link(1, ARPHRD_ETHER, kMac1), done()}),
                  links);
  EXPECT_TRUE(isDone(progress));
  EXPECT_FALSE(failureOf(progress).has_value());
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].index, 1);
}

TEST(NetlinkDecode, ErrorAnswersAndFailedDoneEndTheDump) {
  Message shortDone = done();
  shortDone.fixed = bytes({0, 0});
  // With the length set to a header plus 2 bytes, there is no room for NLMSG_DONE's int code.
  shortDone.length = sizeof(nlmsghdr) + 2;
  Message shortError = error(-EPERM);
  shortError.fixed.resize(sizeof(int));  // the code without the echoed request header

  struct Case {
    const char* name;
    Message message;
    NetlinkFailure failure;
  };
  // Errors become kRib with a positive errno: -EINTR gives EINTR. An error of 0 is an
  // acknowledgement rather than data, so it gives EINVAL. INT_MIN has no positive int, so it gives
  // EINVAL as well.
  const Case cases[] = {
      {"negative code in done", done(-EINTR), {NetlinkStep::kRib, EINTR}},
      {"error answer", error(-EPERM), {NetlinkStep::kRib, EPERM}},
      {"family error", error(-EAFNOSUPPORT), {NetlinkStep::kRib, EAFNOSUPPORT}},
      {"acknowledgement instead of data", error(0), {NetlinkStep::kRib, EINVAL}},
      {"unusable error code", error(INT_MIN), {NetlinkStep::kRib, EINVAL}},
      {"done without its code", shortDone, kBadMessage},
      {"error without its header", shortError, kBadMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LinkRecord> links;
    const DumpProgress progress =
        decodeLinks(datagram({link(1, ARPHRD_ETHER, kMac1), c.message}), links);
    EXPECT_EQ(failureOf(progress), c.failure);
  }
}

TEST(NetlinkDecode, MalformedMessageHeaders) {
  const Bytes good = datagram({link(1, ARPHRD_ETHER, kMac1)});
  Bytes shortOfHeader = good;
  // Three zero bytes after a whole message, too few for another header.
  shortOfHeader.insert(shortOfHeader.end(), 3, std::byte{0});
  // Alone at the end of the datagram, so that nothing after it can fail instead.
  const Message tooShort{.type = NLMSG_NOOP, .fixed = {}, .length = sizeof(nlmsghdr) - 1};
  Message tooLong = link(2, ARPHRD_ETHER, kMac1);
  // The length runs one byte past what the datagram holds.
  tooLong.length = encode(tooLong).size() + 1;
  Bytes cut = datagram({link(1, ARPHRD_ETHER, kMac1), link(2, ARPHRD_ETHER, kMac2)});
  // Cutting 4 bytes leaves the second message shorter than its stated length.
  cut.resize(cut.size() - 4);

  struct Case {
    const char* name;
    Bytes datagram;
  };
  const Case cases[] = {
      {"empty datagram", Bytes{}},
      {"fewer bytes than a header", Bytes(good.begin(), good.begin() + 10)},
      {"stray bytes after a message", shortOfHeader},
      {"length smaller than a header", datagram({link(1, ARPHRD_ETHER, kMac1), tooShort})},
      {"length beyond the datagram", datagram({tooLong})},
      {"second message cut short", cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LinkRecord> links;
    // Each of these datagrams gives kBadMessage from both decoders.
    EXPECT_EQ(failureOf(decodeLinks(c.datagram, links)), kBadMessage);
    std::vector<AddrRecord> addrs;
    EXPECT_EQ(failureOf(decodeAddrs(c.datagram, addrs)), kBadMessage);
  }
}

TEST(NetlinkDecode, MalformedFixedHeadersAndAttributes) {
  Message shortInfo = link(1, ARPHRD_ETHER, std::nullopt);
  shortInfo.attrs.clear();
  // Both the fixed header and the message length shrink by one, so the message framing still holds
  // and only the ifinfomsg is short.
  shortInfo.fixed.resize(sizeof(ifinfomsg) - 1);
  shortInfo.length = sizeof(nlmsghdr) + sizeof(ifinfomsg) - 1;

  Message attrTooShort = link(1, ARPHRD_ETHER, kMac1);
  // An attribute length below the 4-byte rtattr header.
  attrTooShort.attrs.back().length = sizeof(rtattr) - 1;
  Message attrTooLong = link(1, ARPHRD_ETHER, kMac1);
  // An attribute length claiming 12 payload bytes, more than remain in the message.
  attrTooLong.attrs.back().length = sizeof(rtattr) + 12;
  Message strayAttrBytes = link(1, ARPHRD_ETHER, kMac1);
  // Two bytes after the last attribute, fewer than an attribute header needs.
  strayAttrBytes.trailer = bytes({0, 0});

  Message shortAddrInfo = addr(AF_INET, 24, 1, {});
  shortAddrInfo.fixed.resize(sizeof(ifaddrmsg) - 1);
  shortAddrInfo.length = sizeof(nlmsghdr) + sizeof(ifaddrmsg) - 1;
  // A length of 9 covers the 4-byte header, the 4-byte payload and one byte past the end of the
  // message.
  Message addrAttrTooLong =
      addr(AF_INET, 24, 1, {{.type = IFA_LOCAL, .payload = bytes({192, 0, 2, 1}), .length = 9}});

  struct Case {
    const char* name;
    Message message;
  };
  const Case linkCases[] = {
      {"ifinfomsg cut short", shortInfo},
      {"attribute length smaller than its header", attrTooShort},
      {"attribute length beyond the message", attrTooLong},
      {"stray bytes after the attributes", strayAttrBytes},
  };
  for (const Case& c : linkCases) {
    SCOPED_TRACE(c.name);
    std::vector<LinkRecord> links;
    // NLMSG_DONE follows the message, so the failure comes from the faulty message itself.
    EXPECT_EQ(failureOf(decodeLinks(datagram({c.message, done()}), links)), kBadAttr);
  }

  const Case addrCases[] = {
      {"ifaddrmsg cut short", shortAddrInfo},
      {"attribute length beyond the message", addrAttrTooLong},
  };
  for (const Case& c : addrCases) {
    SCOPED_TRACE(c.name);
    std::vector<AddrRecord> addrs;
    EXPECT_EQ(failureOf(decodeAddrs(datagram({c.message, done()}), addrs)), kBadAttr);
  }
}

// The text is a fixed prefix, then the step's name, then the errno's description in lower case.
TEST(NetlinkFailureText, NamesStepAndError) {
  struct Case {
    NetlinkFailure failure;
    std::string text;
  };
  const Case cases[] = {
      {{NetlinkStep::kRib, EPERM}, "route ip+net: netlinkrib: operation not permitted"},
      {{NetlinkStep::kRib, EAFNOSUPPORT},
       "route ip+net: netlinkrib: address family not supported by protocol"},
      {kBadMessage, "route ip+net: parsenetlinkmessage: invalid argument"},
      {kBadAttr, "route ip+net: parsenetlinkrouteattr: invalid argument"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::netlinkFailureText(c.failure), c.text);
  }
}

}  // namespace
