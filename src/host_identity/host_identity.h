#pragma once

// The texts that describe this device in a discovery reply: its hardware
// addresses and its IPv4 addresses, read afresh from the kernel on every call.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/netlink_decode.h"
#include "platform/netlink_dump.h"

namespace host_identity {

// The hardware address list, or the message that reports why the link table
// could not be read: "fail to get net interfaces: <failure text>", without a
// line feed. Nothing here prints it: the service does (see
// service::replyTextsPrintingFailure).
using MacAddrList = base::Result<std::vector<std::string>, std::string>;

// What a reply says about this device, from one reading of the link and
// address tables (both read once).
struct Identity {
  // The hardware addresses of all interfaces that have one, in the kernel's
  // interface order, e.g. "02:00:5e:00:53:01", or the failure message.
  MacAddrList macAddrs;
  // Every non-loopback IPv4 address (IPv4-mapped IPv6 ones included) in dotted
  // decimal, in the kernel's address order, joined by ","; the empty text when
  // there is none or the tables cannot be read.
  std::string localIp;
  // False when the tables changed during every try of the reading
  // (platform::kTablesUnsettled): macAddrs then holds the failure message
  // ("... netlinkrib: interrupted system call") and nothing here describes
  // the device.
  bool settled = true;

  bool operator==(const Identity&) const = default;
};

// Reads both tables afresh (platform::readRouteTables). Prints nothing.
Identity readIdentity();

// The pieces readIdentity is made of, without any system call.

// Every byte as two lower-case hex digits, joined by ":". Empty when the link
// has no hardware address: none at all, only zero bytes, or an IP tunnel
// reporting its IP address there (4 bytes on ARPHRD_TUNNEL, ARPHRD_SIT and
// ARPHRD_IPGRE, 16 bytes on ARPHRD_TUNNEL6 and ARPHRD_IP6GRE).
std::string hardwareAddrText(std::span<const std::byte> address, std::uint16_t linkType);

// The non-empty hardware address texts of `links`, in order, duplicates kept.
std::vector<std::string> macAddrsFromLinks(const std::vector<platform::LinkRecord>& links);

// macAddrsFromLinks, or the failure message.
MacAddrList macAddrsFromLinkTable(const platform::LinkTable& table);

// The IPv4 text of `addrs`. Each entry's own address is IFA_LOCAL when present,
// IFA_ADDRESS otherwise; an entry whose address does not fit its family
// (AF_INET: 4 bytes, AF_INET6: 16 bytes) or of another family is skipped, and
// so are loopback addresses and IPv6 addresses that are not IPv4-mapped. An
// address on an interface missing from `links` makes the whole text empty.
std::string localIpFromAddrs(const std::vector<platform::LinkRecord>& links,
                             const std::vector<platform::AddrRecord>& addrs);

// localIpFromAddrs, or the empty text when either table could not be read.
std::string localIpFromTables(const platform::AddrTable& addrs, const platform::LinkTable& links);

// The identity the tables of one reading give.
Identity identityFromTables(const platform::RouteTables& tables);

}  // namespace host_identity
