#pragma once

// Decoding of route-netlink dump answers (link and address tables).
//
// A dump answer arrives as a series of datagrams, each holding one or more
// netlink messages. The functions here decode one datagram at a time, in
// place, without changing it; they never print. Every message header and every
// attribute is checked before it is read: what remains holds a header, the
// length field holds a header, and the length field stays within what remains.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/socket_address.h"

namespace platform {

// The stage at which reading a route table failed.
enum class NetlinkStep {
  kRib,             // the request itself: socket, bind, send, receive, error answer
  kParseMessage,    // a malformed message header
  kParseRouteAttr,  // a malformed fixed header or attribute
};

struct NetlinkFailure {
  NetlinkStep step = NetlinkStep::kRib;
  int error = 0;  // errno; EINVAL for a malformed answer

  bool operator==(const NetlinkFailure&) const = default;
};

// "route ip+net: <step>: <error text>", e.g.
// "route ip+net: netlinkrib: operation not permitted".
std::string netlinkFailureText(const NetlinkFailure& failure);

// The longest link-layer address the kernel reports (MAX_ADDR_LEN) and the
// longest IP address (IPv6).
inline constexpr std::size_t kMaxHardwareAddressSize = 32;
inline constexpr std::size_t kMaxIpAddressSize = 16;
// The longest interface name with its terminating NUL: IFNAMSIZ on Linux; on
// Windows an adapter's FriendlyName, at most 256 UTF-16 units, so at most 768
// bytes of UTF-8.
#ifdef _WIN32
inline constexpr std::size_t kMaxInterfaceNameSize = 769;
#else
inline constexpr std::size_t kMaxInterfaceNameSize = 16;
#endif

// The payload of one attribute, kept in the record itself instead of on the
// heap. `size` is the payload's length as received; the first
// min(size, Capacity) bytes are kept, so a payload longer than the capacity is
// recognisable by its size. An absent attribute is !present with size 0.
template <std::size_t Capacity>
struct InlinePayload {
  bool present = false;
  std::uint16_t size = 0;
  std::array<std::byte, Capacity> data{};

  // A present payload holding a copy of `payload` (at most Capacity bytes of
  // it). Attribute payloads are shorter than 64 KiB, so the size fits.
  static InlinePayload of(std::span<const std::byte> payload) {
    InlinePayload copy;
    copy.present = true;
    copy.size = static_cast<std::uint16_t>(std::min<std::size_t>(payload.size(), UINT16_MAX));
    std::copy_n(payload.begin(), std::min(payload.size(), Capacity), copy.data.begin());
    return copy;
  }

  // The bytes kept: the whole payload when it fits the capacity.
  std::span<const std::byte> bytes() const {
    return {data.data(), std::min<std::size_t>(size, Capacity)};
  }

  bool operator==(const InlinePayload& other) const {
    return present == other.present && size == other.size &&
           std::ranges::equal(bytes(), other.bytes());
  }
};

using HardwareAddress = InlinePayload<kMaxHardwareAddressSize>;
using IpAddressBytes = InlinePayload<kMaxIpAddressSize>;
using InterfaceName = InlinePayload<kMaxInterfaceNameSize>;

// One RTM_NEWLINK message.
struct LinkRecord {
  std::int32_t index = 0;           // ifi_index
  std::uint16_t type = 0;           // ifi_type, an ARPHRD_* value
  HardwareAddress hardwareAddress;  // IFLA_ADDRESS, whole (never longer than its capacity)
  std::uint32_t flags = 0;          // ifi_flags, IFF_* values
  InterfaceName name = {};          // IFLA_IFNAME, its first kMaxInterfaceNameSize bytes

  bool operator==(const LinkRecord&) const = default;
};

// The interface's name: IFLA_IFNAME up to its first NUL (the kernel ends it
// with one); empty when absent.
std::string_view linkName(const LinkRecord& link);

// One RTM_NEWADDR message.
struct AddrRecord {
  std::uint8_t family = 0;        // ifa_family
  std::uint8_t prefixLength = 0;  // ifa_prefixlen
  std::uint32_t index = 0;        // ifa_index, the interface the address is on
  IpAddressBytes local;           // IFA_LOCAL
  IpAddressBytes address;         // IFA_ADDRESS
  IpAddressBytes broadcast = {};  // IFA_BROADCAST
  std::uint8_t headerFlags = 0;   // ifa_flags: the low 8 of the IFA_F_* flags
  InlinePayload<4> flags = {};    // IFA_FLAGS: all 32 of them, where the kernel sends it

  bool operator==(const AddrRecord&) const = default;
};

// The address's IFA_F_* flags (IFA_F_TENTATIVE, IFA_F_DADFAILED, ...): those
// of IFA_FLAGS when it holds 4 bytes, else ifa_flags.
std::uint32_t addressFlags(const AddrRecord& entry);

// Where a dump answer stands after one of its datagrams.
enum class DumpState {
  kMoreToCome,  // no NLMSG_DONE yet: the next datagram continues the answer
  kDone,        // NLMSG_DONE completed the answer
};

// An address attribute of a record of `family` as an IP address: nothing when
// it is absent or its size is not the family's (4 bytes for AF_INET, 16 for
// AF_INET6; no other family has IP addresses).
std::optional<IpAddress> ipAddressOf(const IpAddressBytes& attribute, std::uint8_t family);

// The address a record is about: IFA_LOCAL, or IFA_ADDRESS when there is no
// IFA_LOCAL (on a point-to-point link IFA_ADDRESS is the peer's address).
std::optional<IpAddress> ownAddress(const AddrRecord& entry);

// What one datagram of a dump answer said. A failure ends the dump.
using DumpProgress = base::Result<DumpState, NetlinkFailure>;

// Decodes one datagram of an RTM_GETLINK dump answer and appends a record per
// RTM_NEWLINK message. Messages whose sequence number is not `sequence` are
// skipped, as are message types other than RTM_NEWLINK, NLMSG_DONE and
// NLMSG_ERROR. Decoding stops at NLMSG_DONE. An NLMSG_ERROR message, or a
// negative code in NLMSG_DONE, is a kRib failure with that error number.
// When an attribute repeats within a message, its first occurrence is kept.
// An IFLA_ADDRESS longer than kMaxHardwareAddressSize, which no kernel sends,
// makes the message malformed (kParseRouteAttr), wherever it occurs.
// Every attribute of a message is walked once.
DumpProgress decodeLinkDatagram(std::span<const std::byte> datagram, std::uint32_t sequence,
                                std::vector<LinkRecord>& links);

// The same for an RTM_GETADDR dump answer and RTM_NEWADDR messages. An
// IFA_LOCAL, IFA_ADDRESS or IFA_BROADCAST longer than kMaxIpAddressSize is
// kept with its size and its first kMaxIpAddressSize bytes; no family has such an address, so its
// user treats it like any other address of the wrong size.
DumpProgress decodeAddrDatagram(std::span<const std::byte> datagram, std::uint32_t sequence,
                                std::vector<AddrRecord>& addrs);

// Whether the kernel marked a message of `datagram` that carries `sequence`,
// up to and including the one that ends the answer (NLMSG_DONE or
// NLMSG_ERROR), with NLM_F_DUMP_INTR: the table changed while it was being
// dumped, so the answer may miss entries or repeat them. The kernel marks
// only the message at which it noticed the change, so every datagram of an
// answer has to be asked. Stops at the first malformed message, whose
// decoding fails anyway.
bool dumpInterrupted(std::span<const std::byte> datagram, std::uint32_t sequence);

}  // namespace platform
