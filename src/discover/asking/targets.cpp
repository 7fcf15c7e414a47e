/*
 * Builds the view of this host's interfaces from the netlink link and address dumps. Each
 * interface gets its IPv4 addresses with their broadcast, counts of IPv6 addresses by
 * duplicate-address-detection state, and its usable IPv6 networks. planRequests turns those
 * interfaces into one LinkRequest per non-loopback interface that is wanted. A LinkRequest holds
 * the broadcasts and multicast to send, or the reasons none can go, what is awaited, and whether
 * the link is troubled. The text helpers report those plans and interface choices. parseTarget
 * turns a command-line host or network into a Network and refuses, with an explanation, a port, a
 * link-local address without a zone, or a prefix that makeNetwork rejects.
 */
#include "discover/asking/targets.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/interface_flags.h"
#include "platform/netlink_dump.h"
#include "platform/resolve.h"
#include "text/decimal.h"
#include "text/escape.h"

namespace discover {
namespace {

// A /31 or /32 address has no broadcast of its own, so longer prefixes get no implied broadcast.
constexpr int kMaxBroadcastPrefix = 30;

// The address with every bit after the prefix set.
platform::IpAddress impliedBroadcast(const platform::IpAddress& address, int prefixLength) {
  platform::IpAddress broadcast = address;
  for (int i = 0; i < 4; ++i) {
    const int prefixBitsHere = std::clamp(prefixLength - 8 * i, 0, 8);
    broadcast.bytes[i] |= static_cast<std::uint8_t>(0xff >> prefixBitsHere);
  }
  return broadcast;
}

std::optional<platform::IpAddress> broadcastOf(const InterfaceAddress& entry) {
  const platform::IpAddress unspecified = platform::ipv4Address(0, 0, 0, 0);
  if (entry.broadcast && *entry.broadcast != unspecified && *entry.broadcast != entry.address) {
    return entry.broadcast;
  }
  if (entry.prefixLength > kMaxBroadcastPrefix) {
    return std::nullopt;  // point-to-point and host routes have no broadcast
  }
  return impliedBroadcast(entry.address, entry.prefixLength);
}

// Link-local IPv6 addresses (and multicast groups of interface or link
// scope) exist once per interface: the system cannot send to one without
// being told which interface it is on.
bool needsInterface(const platform::IpAddress& ip) {
  // An address that already has a zone is complete, and IPv4 never needs one.
  if (ip.isV4() || ip.scopeId != 0) {
    return false;
  }
  const bool multicast = ip.bytes[0] == 0xff;
  const int multicastScope = ip.bytes[1] & 0x0f;
  // The low nibble of a multicast address's second byte is its scope: 1 is interface-local and 2
  // is link-local.
  return platform::isV6LinkLocal(ip) || (multicast && (multicastScope == 1 || multicastScope == 2));
}

// The address with an example interface, as in "fe80::1%eth0" or
// "fe80::%eth0/120".
std::string withInterface(const platform::IpAddress& ip, std::optional<std::string_view> prefix) {
  // The interface name is only an example shown in the error text, and the prefix is added back as
  // the user wrote it.
  std::string text = platform::ipText(ip) + "%eth0";
  if (prefix) {
    text += "/" + std::string(*prefix);
  }
  return text;
}

// Reasons are joined with ", ", so that several limits of one link read as one list.
void appendLimit(std::string& limit, std::string_view reason) {
  limit += limit.empty() ? "" : ", ";
  limit += reason;
}

void appendAwaited(std::string& awaited, std::string_view what) {
  awaited += awaited.empty() ? "" : ", ";
  awaited += what;
}

// The IPv4 part of a link's plan: its broadcasts from the addresses that are
// usable, or why there are none.
void planIpv4(const Interface& interface, LinkRequest& link) {
  // The emptiness of all the addresses is checked before that of the usable ones. This tells "no
  // IPv4 address" apart from addresses that exist but cannot be used yet or at all.
  std::vector<InterfaceAddress> usable;
  for (const InterfaceAddress& address : interface.ipv4) {
    if (addressState(address.addressFlags) == AddressState::kUsable) {
      usable.push_back(address);
    }
  }
  if (interface.ipv4.empty()) {
    appendLimit(link.limit, "no IPv4 address");
    return;
  }
  if (usable.empty()) {
    // If any address is still tentative, the link is awaited. Otherwise every address failed
    // detection and the link is marked troubled instead of awaited.
    const bool tentative =
        std::any_of(interface.ipv4.begin(), interface.ipv4.end(), [](const auto& address) {
          return addressState(address.addressFlags) == AddressState::kTentative;
        });
    appendLimit(link.limit, tentative ? "its IPv4 address is still tentative"
                                      : "its IPv4 address failed duplicate address detection");
    if (tentative) {
      appendAwaited(link.awaited, linkNameText(interface.name) + "'s IPv4 address");
    } else {
      link.troubled = true;
    }
    return;
  }
  link.broadcasts = broadcastAddresses(usable);
  if (link.broadcasts.empty()) {
    link.broadcasts.push_back(platform::ipv4Address(255, 255, 255, 255));
  }
}

// The IPv6 part: the all-nodes multicast, which leaves from a usable address
// of the link, or why it cannot.
void planIpv6(const Interface& interface, LinkRequest& link) {
  const Ipv6Addresses& ipv6 = interface.ipv6;
  // The checks go in order: the multicast flag first, then any usable address, then tentative,
  // then failed. One usable address, link-local included, is enough to multicast.
  if ((interface.flags & IFF_MULTICAST) == 0) {
    appendLimit(link.limit, "cannot multicast");
  } else if (ipv6.usable > 0) {
    link.multicast = true;
  } else if (ipv6.tentative > 0) {
    appendLimit(link.limit, "its IPv6 address is still tentative (duplicate address detection)");
    appendAwaited(link.awaited,
                  linkNameText(interface.name) + "'s IPv6 address (duplicate address detection)");
  } else if (ipv6.failed > 0) {
    // The wording follows the count: one failed address or several.
    appendLimit(link.limit, ipv6.failed == 1
                                ? "its IPv6 address failed duplicate address detection"
                                : "its IPv6 addresses failed duplicate address detection");
    link.troubled = true;
  } else {
    appendLimit(link.limit, "no IPv6 address");
  }
}

}  // namespace

AddressState addressState(std::uint32_t addressFlags) {
  // A failed detection wins over every other flag. A tentative address that is also optimistic
  // counts as usable, because it may already be sent from.
  if ((addressFlags & IFA_F_DADFAILED) != 0) {
    return AddressState::kFailed;
  }
  if ((addressFlags & IFA_F_TENTATIVE) != 0 && (addressFlags & IFA_F_OPTIMISTIC) == 0) {
    return AddressState::kTentative;
  }
  return AddressState::kUsable;
}

std::vector<platform::IpAddress> broadcastAddresses(std::span<const InterfaceAddress> addresses) {
  std::vector<platform::IpAddress> targets;
  for (const InterfaceAddress& entry : addresses) {
    // Addresses on interfaces that are down, cannot broadcast, or are the loopback give nothing.
    if ((entry.flags & IFF_UP) == 0 || (entry.flags & IFF_BROADCAST) == 0 ||
        (entry.flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    const std::optional<platform::IpAddress> broadcast = broadcastOf(entry);
    // Duplicates are dropped and first-seen order is kept. Two addresses of one /24 therefore give
    // one broadcast.
    if (broadcast && std::find(targets.begin(), targets.end(), *broadcast) == targets.end()) {
      targets.push_back(*broadcast);
    }
  }
  return targets;
}

std::vector<InterfaceAddress> interfaceAddresses(const std::vector<platform::LinkRecord>& links,
                                                 const std::vector<platform::AddrRecord>& addrs) {
  std::vector<InterfaceAddress> addresses;
  for (const platform::AddrRecord& entry : addrs) {
    const auto link = std::find_if(links.begin(), links.end(), [&entry](const auto& candidate) {
      return static_cast<std::uint32_t>(candidate.index) == entry.index;
    });
    const std::optional<platform::IpAddress> own = platform::ownAddress(entry);
    // Only IPv4 entries whose interface is in the link dump and that have their own address are
    // kept. The flags come from the link record, not the address.
    if (entry.family != AF_INET || link == links.end() || !own) {
      continue;
    }
    addresses.push_back(
        InterfaceAddress{.flags = link->flags,
                         .address = *own,
                         .prefixLength = entry.prefixLength,
                         .broadcast = platform::ipAddressOf(entry.broadcast, entry.family),
                         .index = entry.index,
                         .addressFlags = platform::addressFlags(entry)});
  }
  return addresses;
}

std::vector<Interface> interfacesOf(const std::vector<platform::LinkRecord>& links,
                                    const std::vector<platform::AddrRecord>& addrs) {
  const std::vector<InterfaceAddress> addresses = interfaceAddresses(links, addrs);
  std::vector<Interface> interfaces;
  for (const platform::LinkRecord& link : links) {
    // Every link record gives an interface, in dump order, even one without any address, so that
    // it can still be reported.
    Interface& added = interfaces.emplace_back();
    added.index = static_cast<std::uint32_t>(link.index);
    added.name = platform::linkName(link);
    added.flags = link.flags;
    for (const InterfaceAddress& address : addresses) {
      if (address.index == added.index) {
        added.ipv4.push_back(address);
      }
    }
    for (const platform::AddrRecord& entry : addrs) {
      if (entry.family != AF_INET6 || entry.index != added.index) {
        continue;
      }
      // Every IPv6 address is counted by its state, whether or not it yields a network.
      switch (addressState(platform::addressFlags(entry))) {
        case AddressState::kUsable:
          ++added.ipv6.usable;
          break;
        case AddressState::kTentative:
          ++added.ipv6.tentative;
          break;
        case AddressState::kFailed:
          ++added.ipv6.failed;
          break;
      }
      const std::optional<platform::IpAddress> own = platform::ownAddress(entry);
      // Only usable addresses with their own address become networks that can be multicast to.
      if (addressState(platform::addressFlags(entry)) == AddressState::kUsable && own) {
        InterfaceAddress& address = added.ipv6Networks.emplace_back(
            InterfaceAddress{.flags = link.flags,
                             .address = *own,
                             .prefixLength = entry.prefixLength,
                             .broadcast = std::nullopt,
                             .index = entry.index,
                             .addressFlags = platform::addressFlags(entry)});
        if (platform::isV6LinkLocal(address.address)) {
          // A link-local network gets the interface index as its zone, so that overlap() matches
          // it only against networks named with that zone.
          address.address.scopeId = added.index;
        }
      }
    }
  }
  return interfaces;
}

base::Result<std::vector<Interface>, platform::NetlinkFailure> readInterfaces() {
  const platform::RouteTables tables = platform::readRouteTables();
  // A failed link dump is reported before a failed address dump.
  if (!tables.links) {
    return base::Failed{tables.links.error()};
  }
  if (!tables.addrs) {
    return base::Failed{tables.addrs.error()};
  }
  return interfacesOf(*tables.links, *tables.addrs);
}

RequestPlan planRequests(std::span<const Interface> interfaces, Families families,
                         std::span<const std::string> chosen) {
  RequestPlan plan;
  // Names not matching any interface are collected once each, however often they were given.
  for (const std::string& name : chosen) {
    const bool known = std::any_of(interfaces.begin(), interfaces.end(),
                                   [&name](const Interface& i) { return i.name == name; });
    const bool repeated =
        std::find(plan.unknown.begin(), plan.unknown.end(), name) != plan.unknown.end();
    if (!known && !repeated) {
      plan.unknown.push_back(name);
    }
  }
  for (const Interface& interface : interfaces) {
    // An empty choice means every interface. Loopbacks are skipped even when named.
    const bool wanted =
        chosen.empty() || std::find(chosen.begin(), chosen.end(), interface.name) != chosen.end();
    if (!wanted || (interface.flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    // Added before the checks below, so a link that is down or has no carrier still appears in the
    // plan with its limit.
    LinkRequest& link = plan.links.emplace_back();
    link.index = interface.index;
    link.name = interface.name;
    link.ipv4 = interface.ipv4;
    if ((interface.flags & IFF_UP) == 0) {
      link.limit = "down";
      continue;
    }
    if ((interface.flags & IFF_LOWER_UP) == 0) {
      // Nothing sent on it leaves. Carrier is worth waiting for only on a
      // link chosen by name: some links never have it (an unplugged port, a
      // bridge without members).
      link.limit = "no carrier";
      if (!chosen.empty()) {
        link.awaited = "carrier on " + linkNameText(interface.name);
      }
      continue;
    }
    // The families are planned independently, so each one's reasons are appended to the same limit
    // text.
    if (families.ipv4) {
      planIpv4(interface, link);
    }
    if (families.ipv6) {
      planIpv6(interface, link);
    }
  }
  return plan;
}

std::string waitingText(std::span<const LinkRequest> links) {
  std::string text;
  for (const LinkRequest& link : links) {
    if (!link.awaited.empty()) {
      // Example: two awaited links give "waiting for carrier on eth0, wlan0's IPv4 address"; with
      // none awaited the text is empty.
      text += text.empty() ? "waiting for " : ", ";
      text += link.awaited;
    }
  }
  return text;
}

void stopAwaiting(std::vector<LinkRequest>& links) {
  for (LinkRequest& link : links) {
    // Anything still awaited when waiting stops turns the link troubled.
    if (!link.awaited.empty()) {
      link.troubled = true;
      link.awaited.clear();
    }
  }
}

bool asksMore(std::span<const LinkRequest> before, std::span<const LinkRequest> now) {
  // True only when some link now has broadcasts or a multicast that the link with the same index
  // lacked before. A link new in `now` counts, and one that lost requests does not.
  return std::any_of(now.begin(), now.end(), [before](const LinkRequest& link) {
    const auto old = std::find_if(before.begin(), before.end(),
                                  [&link](const LinkRequest& l) { return l.index == link.index; });
    const bool hadIpv4 = old != before.end() && !old->broadcasts.empty();
    const bool hadIpv6 = old != before.end() && old->multicast;
    return (!link.broadcasts.empty() && !hadIpv4) || (link.multicast && !hadIpv6);
  });
}

platform::IpAddress allNodesOn(const LinkRequest& link) {
  // The all-nodes group with the link's index as its scope id. At most the zone buffer's size
  // minus one bytes of the name are copied into it.
  platform::IpAddress address =
      platform::ipv6Address({0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, link.index);
  link.name.copy(address.zoneName.data(), address.zoneName.size() - 1);
  return address;
}

std::string linkNameText(std::string_view name) {
  // A name is shown plainly only if escaping would keep every byte and it has no comma, because
  // names are listed with ", " between them.
  const bool plain = std::all_of(name.begin(), name.end(), [](char byte) {
    return text::keptByEscapeBytes(byte) && byte != ',';
  });
  return plain ? std::string(name) : "\"" + text::escapeBytes(name) + "\"";
}

std::string askedText(const LinkRequest& link, std::uint64_t answers) {
  std::string text = link.asked() ? "asked " : "not asked ";
  text += linkNameText(link.name);
  // For an asked link with a limit, the result reads like "asked eth0 over IPv4 only: cannot
  // multicast; answered".
  if (link.multicast && !link.broadcasts.empty()) {
    text += " over IPv4 and IPv6";
  } else if (link.asked()) {
    text += link.multicast ? " over IPv6 only" : " over IPv4 only";
  }
  if (!link.limit.empty()) {
    text += ": ";
    text += link.limit;
  }
  if (link.asked()) {
    text += link.limit.empty() ? ": " : "; ";
    text += answers == 0 ? "no answer" : "answered";
  }
  return text;
}

std::optional<std::uint32_t> linkOfSender(std::span<const LinkRequest> links,
                                          const platform::IpAddress& sender) {
  // A link-local sender's zone already names its link. Other IPv6 senders are matched to no link.
  if (platform::isV6LinkLocal(sender)) {
    return sender.scopeId;
  }
  if (!sender.isV4()) {
    return std::nullopt;
  }
  // An IPv4 sender belongs to the first link that has an address whose prefix contains it.
  for (const LinkRequest& link : links) {
    for (const InterfaceAddress& address : link.ipv4) {
      if (sameNetwork(address.address, sender, address.prefixLength)) {
        return link.index;
      }
    }
  }
  return std::nullopt;
}

base::Result<std::string, std::string> chooseInterface(std::span<const Interface> interfaces,
                                                       std::string_view name,
                                                       std::optional<std::uint32_t> indexOfName) {
  auto chosen = std::find_if(interfaces.begin(), interfaces.end(),
                             [name](const Interface& i) { return i.name == name; });
  // The name is looked up first. The index that the name stands for is tried only when no
  // interface has that exact name.
  if (chosen == interfaces.end() && indexOfName) {
    chosen = std::find_if(interfaces.begin(), interfaces.end(),
                          [indexOfName](const Interface& i) { return i.index == *indexOfName; });
  }
  const std::string refused = "invalid -interface value " + text::quoteText(name) + ": ";
  if (chosen != interfaces.end() && (chosen->flags & IFF_LOOPBACK) != 0) {
    return base::Failed{refused + linkNameText(chosen->name) +
                        " is the loopback, which reaches only this host; to ask a service on "
                        "it, name 127.0.0.1 or ::1"};
  }
  if (chosen != interfaces.end()) {
    return chosen->name;
  }
  // The refusal lists the interfaces that could be chosen, leaving out loopbacks.
  std::string others;
  for (const Interface& interface : interfaces) {
    if ((interface.flags & IFF_LOOPBACK) == 0) {
      others += others.empty() ? "" : ", ";
      others += linkNameText(interface.name);
    }
  }
  return base::Failed{
      refused + "no such interface" +
      (others.empty() ? "; there is none but the loopback" : "; there are " + others)};
}

std::optional<std::string> interfaceAsHost(std::span<const Interface> interfaces,
                                           std::string_view host) {
  // The loopback is no link to ask: no suggestion to ask it.
  const bool named = std::any_of(interfaces.begin(), interfaces.end(), [host](const Interface& i) {
    return i.name == host && (i.flags & IFF_LOOPBACK) == 0;
  });
  if (!named) {
    return std::nullopt;
  }
  // The name is shown the same way everywhere, quoted when it has bytes that must be escaped.
  const std::string shown = linkNameText(host);
  return "cannot use host " + text::quoteText(host) + ": " + shown +
         " is an interface; to ask its link, write -interface " + shown;
}

namespace {

// "192.0.2.10:9981" or "[2001:db8::1]:9981" as host and port, else nullopt.
// One colon alone: an IPv6 address has at least two.
std::optional<std::pair<std::string_view, std::string_view>> hostWithPort(std::string_view text) {
  // The last colon splits off the port, and a trailing colon gives no port.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) {
    return std::nullopt;
  }
  const std::string_view port = text.substr(colon + 1);
  if (!text::allDecimalDigits(port)) {
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  // A bracketed host must hold something: "[]" is not taken. The brackets are stripped from the
  // host returned.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return std::pair{host.substr(1, host.size() - 2), port};
  }
  // An unbracketed host that still has a colon is a bare IPv6 address. Example: "2001:db8::1"
  // leaves "2001:db8:" as its host, so it is not read as host and port.
  if (host.empty() || host.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{host, port};
}

}  // namespace

base::Result<Network, std::string> parseTarget(std::string_view text) {
  const TargetText parts = splitTarget(text);
  if (!parts.prefix) {
    const std::string refused = "cannot use host \"" + std::string(text) + "\": ";
    if (const auto withPort = hostWithPort(text)) {
      return base::Failed{refused + "a port is given with -port, as in -port " +
                          std::string(withPort->second) + " " + std::string(withPort->first)};
    }
    // Without a prefix the text may be a name to resolve. With a prefix only a literal address is
    // accepted.
    const auto host = platform::resolveHost(std::string(text));
    if (!host) {
      return base::Failed{refused + host.error()};
    }
    if (needsInterface(*host)) {
      return base::Failed{refused + "a link-local address needs its interface, as in " +
                          withInterface(*host, std::nullopt)};
    }
    return singleHost(*host);
  }
  const std::string refused = "cannot use network \"" + std::string(text) + "\": ";
  const auto base = platform::resolveLiteral(std::string(parts.address));
  if (!base) {
    return base::Failed{refused + base.error()};
  }
  if (needsInterface(*base)) {
    return base::Failed{refused + "a link-local network needs its interface, as in " +
                        withInterface(*base, parts.prefix)};
  }
  const bool writtenAsIpv6 = parts.address.find(':') != std::string_view::npos;
  NetworkResult network = makeNetwork(*base, writtenAsIpv6, *parts.prefix);
  if (!network.network) {
    return base::Failed{refused + network.error};
  }
  return *network.network;
}

}  // namespace discover
