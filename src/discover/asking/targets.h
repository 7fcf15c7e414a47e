#pragma once

// Where the discovery requests go. When no host is named every link is
// asked, once per address family: an IPv4 broadcast that leaves by the
// link's interface and the IPv6 all-nodes multicast on it. Otherwise the
// hosts and networks named on the command line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "discover/asking/network.h"
#include "platform/netlink_decode.h"
#include "platform/socket_address.h"

namespace discover {

// One IPv4 address of an interface.
struct InterfaceAddress {
  std::uint32_t flags = 0;  // IFF_* of the interface
  platform::IpAddress address;
  std::uint8_t prefixLength = 0;
  std::optional<platform::IpAddress> broadcast;  // as configured, when it is
  std::uint32_t index = 0;                       // the interface's
  std::uint32_t addressFlags = 0;                // IFA_F_* of the address
};

// Whether an address can be sent from, by its IFA_F_* flags: not while
// duplicate address detection runs (tentative; an optimistic address is
// usable meanwhile), nor after it failed.
enum class AddressState { kUsable, kTentative, kFailed };
AddressState addressState(std::uint32_t addressFlags);

// The broadcast addresses to send to, each once, in the system's order: for
// every address of an interface that is up, can broadcast and is not a
// loopback, its configured broadcast address, or, when none is configured (it
// is absent, 0.0.0.0 or the address itself), the one that its prefix implies
// for prefixes up to /30.
std::vector<platform::IpAddress> broadcastAddresses(std::span<const InterfaceAddress> addresses);

// The IPv4 addresses in an address table, in its order, each with the flags
// of its interface in the link table. An address is IFA_LOCAL, or IFA_ADDRESS
// without one, and its broadcast address IFA_BROADCAST. Entries of other
// families, of another size than 4 bytes, or on an interface missing from the
// link table are left out.
std::vector<InterfaceAddress> interfaceAddresses(const std::vector<platform::LinkRecord>& links,
                                                 const std::vector<platform::AddrRecord>& addrs);

// An interface's IPv6 addresses by state: a multicast leaves only from a
// usable one.
struct Ipv6Addresses {
  std::uint32_t usable = 0;
  std::uint32_t tentative = 0;
  std::uint32_t failed = 0;

  bool operator==(const Ipv6Addresses&) const = default;
};

// An interface with its IPv4 addresses.
struct Interface {
  std::uint32_t index = 0;
  std::string name;
  std::uint32_t flags = 0;             // IFF_*; IFF_LOWER_UP: it has carrier
  std::vector<InterfaceAddress> ipv4;  // as interfaceAddresses gives them
  Ipv6Addresses ipv6 = {};
  // Its usable IPv6 addresses with their prefix lengths, the networks on its
  // link (a link-local one with the interface as its zone).
  std::vector<InterfaceAddress> ipv6Networks = {};
};

// Every interface of the link table, in its order, each with its IPv4
// addresses in the address table's order and its IPv6 addresses counted,
// the usable ones also listed.
std::vector<Interface> interfacesOf(const std::vector<platform::LinkRecord>& links,
                                    const std::vector<platform::AddrRecord>& addrs);

// The interfaces of the calling thread's namespace, from one reading of the
// kernel's link and address tables (read again while they change; see
// platform::readRouteTables).
base::Result<std::vector<Interface>, platform::NetlinkFailure> readInterfaces();

// The address families the links are asked over (-4, -6).
struct Families {
  bool ipv4 = true;
  bool ipv6 = true;
};

// How one link is asked.
struct LinkRequest {
  std::uint32_t index = 0;
  std::string name;
  // IPv4: the broadcast address of each of its networks, or the limited
  // broadcast 255.255.255.255 where it has none (a point-to-point link, a /31
  // or /32); every one leaves by this interface. Empty: not asked over IPv4.
  std::vector<platform::IpAddress> broadcasts;
  bool multicast = false;  // IPv6: ff02::1 on this interface, hop limit 1
  // Why it is asked over fewer families than chosen, or not at all: "down",
  // "no carrier", or why not over IPv4 ("no IPv4 address", "its IPv4
  // address is still tentative") and why not over IPv6 ("cannot multicast",
  // "no IPv6 address", "its IPv6 address is still tentative (duplicate
  // address detection)", "its IPv6 address failed duplicate address
  // detection"), joined by ", "; empty when nothing is missing.
  std::string limit;
  // What it waits for before it can be asked as chosen: "carrier on eth0",
  // "eth0's IPv6 address (duplicate address detection)", "eth0's IPv4
  // address"; empty when nothing is on its way.
  std::string awaited;
  // Left out for a fault worth telling even when every link answered: a
  // failed duplicate address detection, or what it waited for in vain.
  bool troubled = false;
  std::vector<InterfaceAddress> ipv4;  // its IPv4 addresses

  bool asked() const { return multicast || !broadcasts.empty(); }
};

struct RequestPlan {
  std::vector<LinkRequest> links;    // in interface order, also those not asked
  std::vector<std::string> unknown;  // names chosen that no interface has
};

// How each interface but the loopback ones is asked over `families`; with
// names in `chosen`, only those interfaces. An interface that is down or has
// no carrier is not asked, one without a usable IPv4 address only over IPv6,
// one that cannot multicast or has no usable IPv6 address only over IPv4.
// What may still come (an address still tentative; carrier on a link chosen
// by name) is `awaited`.
RequestPlan planRequests(std::span<const Interface> interfaces, Families families,
                         std::span<const std::string> chosen);

// "waiting for carrier on eth0, eth1's IPv6 address (duplicate address
// detection)": what the links of a plan wait for; empty when none waits.
std::string waitingText(std::span<const LinkRequest> links);

// A plan after waiting ended: what was awaited in vain is a fault worth
// telling (see LinkRequest::troubled), and nothing is awaited any more.
void stopAwaiting(std::vector<LinkRequest>& links);

// Whether `now` asks a link over a family that `before` did not: a link that
// came up, or whose address became usable.
bool asksMore(std::span<const LinkRequest> before, std::span<const LinkRequest> now);

// The IPv6 all-nodes address on a link: ff02::1 with its index and name as
// zone.
platform::IpAddress allNodesOn(const LinkRequest& link);

// An interface name as a person reads it. Names come from the system and may
// hold any byte but '/', ':' and white space: one of printable ASCII
// without '"', '\' or ',' stands as it is; any other stands in double
// quotes with its bytes escaped as text::escapeBytes escapes them, so that no
// byte can act on a terminal and no comma of a name passes for a list's
// (the name "c,<ESC>[7mZ<BEL>" as "c,\x1b[7mZ\x07", in its quotes).
std::string linkNameText(std::string_view name);

// What was asked on a link and whether any of the `answers` came back over
// it, e.g. "asked eth0 over IPv4 and IPv6: answered", "asked wlan0 over IPv6
// only: no IPv4 address; no answer", "not asked eth1: down".
std::string askedText(const LinkRequest& link, std::uint64_t answers);

// The link an answer came over, judged by its sender: a link-local sender's
// zone, or the link with an IPv4 network that holds an IPv4 sender. Nullopt
// when no link fits.
std::optional<std::uint32_t> linkOfSender(std::span<const LinkRequest> links,
                                          const platform::IpAddress& sender);

// The interface an -interface value names, by its name or, when the kernel
// gave `indexOfName` for it, by one of its other names (altnames): its name,
// or the line to show after "discover: " when there is none, or it is a
// loopback, which no device can be reached by, e.g.
// `invalid -interface value "eth9": no such interface; there are eth0, wlan0`.
base::Result<std::string, std::string> chooseInterface(std::span<const Interface> interfaces,
                                                       std::string_view name,
                                                       std::optional<std::uint32_t> indexOfName);

// The line to show after "discover: " for a host that cannot be used but is
// the name of one of the `interfaces`, e.g. `cannot use host "eth0": eth0 is
// an interface; to ask its link, write -interface eth0`.
std::optional<std::string> interfaceAsHost(std::span<const Interface> interfaces,
                                           std::string_view host);

// A target on the command line: a host as platform::resolveHost takes it, as
// a network of one, or "<address>/<prefix>", whose address must be a literal
// (platform::resolveLiteral) and whose prefix makeNetwork checks. The failure
// is the line to show after "discover: ": "cannot use host \"...\": ..." or
// "cannot use network \"...\": ...". A host with a port ("192.0.2.10:9981",
// "[2001:db8::1]:9981") is refused without asking the resolver: the port is
// given with -port.
base::Result<Network, std::string> parseTarget(std::string_view text);

}  // namespace discover
