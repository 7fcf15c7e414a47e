#pragma once

// Decoding of route-netlink dump answers (link and address tables).
//
// A dump answer arrives as a series of datagrams, each holding one or more
// netlink messages. The functions here decode one datagram at a time, in
// place, without changing it; they never print. Every message header and every
// attribute is checked before it is read: what remains holds a header, the
// length field holds a header, and the length field stays within what remains.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// One RTM_NEWLINK message.
struct LinkRecord {
  std::int32_t index = 0;                                 // ifi_index
  std::uint16_t type = 0;                                 // ifi_type, an ARPHRD_* value
  std::optional<std::vector<std::byte>> hardwareAddress;  // IFLA_ADDRESS, when present

  bool operator==(const LinkRecord&) const = default;
};

// One RTM_NEWADDR message.
struct AddrRecord {
  std::uint8_t family = 0;                        // ifa_family
  std::uint8_t prefixLength = 0;                  // ifa_prefixlen
  std::uint32_t index = 0;                        // ifa_index, the interface the address is on
  std::optional<std::vector<std::byte>> local;    // IFA_LOCAL, when present
  std::optional<std::vector<std::byte>> address;  // IFA_ADDRESS, when present

  bool operator==(const AddrRecord&) const = default;
};

// What one datagram of a dump answer said. A failure ends the dump; without
// one, `done` tells whether NLMSG_DONE completed the answer.
struct DumpProgress {
  bool done = false;
  std::optional<NetlinkFailure> failure;
};

// Decodes one datagram of an RTM_GETLINK dump answer and appends a record per
// RTM_NEWLINK message. Messages whose sequence number is not `sequence` are
// skipped, as are message types other than RTM_NEWLINK, NLMSG_DONE and
// NLMSG_ERROR. Decoding stops at NLMSG_DONE. An NLMSG_ERROR message, or a
// negative code in NLMSG_DONE, is a kRib failure with that error number.
// When an attribute repeats within a message, its first occurrence is kept.
DumpProgress decodeLinkDatagram(std::span<const std::byte> datagram, std::uint32_t sequence,
                                std::vector<LinkRecord>& links);

// The same for an RTM_GETADDR dump answer and RTM_NEWADDR messages.
DumpProgress decodeAddrDatagram(std::span<const std::byte> datagram, std::uint32_t sequence,
                                std::vector<AddrRecord>& addrs);

}  // namespace platform
