/*
 * Folds report rows that share a hardware address and IPv4 list into the first row of that
 * identity, then compacts the vector so only those rows remain. The rows' senders, interface names
 * and notes are gathered into this object's vectors, and the rows get spans into them.
 * reachabilityNotes parses an answer's IPv4 list and tells, for the links where a device answered
 * only from a link-local IPv6 address, why IPv4 did not reach it.
 */
#include "discover/devices/devices.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "discover/asking/network.h"
#include "text/decimal.h"
#include "text/list.h"

namespace discover {
namespace {

// What makes answers one device's.
struct Identity {
  // Compared as text, so the same addresses listed in another order make another identity.
  std::string_view mac;
  std::string_view ips;
  bool operator==(const Identity&) const = default;
};

struct IdentityHash {
  std::size_t operator()(const Identity& identity) const {
    const std::hash<std::string_view> hash;
    // Unsigned arithmetic wraps, and rows whose hashes collide are still told apart by operator==.
    return hash(identity.mac) * 31 + hash(identity.ips);
  }
};

// A dotted-decimal IPv4 address as an answer carries it.
std::optional<platform::IpAddress> ipv4Of(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t dot = i + 1 < bytes.size() ? text.find('.') : text.size();
    if (dot == std::string_view::npos) {
      return std::nullopt;
    }
    const text::DecimalRead value = text::readDecimal(text.substr(0, dot), {.max = 255});
    if (!value) {
      return std::nullopt;
    }
    bytes[i] = static_cast<std::uint8_t>(*value);
    // The min keeps the last step, where dot is text.size(), from removing past the end.
    text.remove_prefix(std::min(text.size(), dot + 1));
  }
  return platform::ipv4Address(bytes[0], bytes[1], bytes[2], bytes[3]);
}

// The network of an interface address, host bits cleared.
Network networkOf(const InterfaceAddress& address) {
  Network network{address.address, address.prefixLength};
  for (int bit = address.prefixLength; bit < 32; ++bit) {
    network.base.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
  }
  return network;
}

// Tests only the first two bytes, so it expects an IPv4 address.
bool linkLocalV4(const platform::IpAddress& ip) {
  return ip.bytes[0] == 169 && ip.bytes[1] == 254;
}

// The first interface with that index, or nullptr when none has it.
const Interface* interfaceWith(std::span<const Interface> interfaces, std::uint32_t index) {
  const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                  [index](const Interface& i) { return i.index == index; });
  return found == interfaces.end() ? nullptr : &*found;
}

}  // namespace

std::vector<std::string> reachabilityNotes(std::string_view ips,
                                           std::span<const Interface* const> links) {
  std::vector<platform::IpAddress> addresses;
  // Items that do not parse as IPv4 are skipped.
  for (const std::string_view ip : text::listItems(ips)) {
    if (const auto address = ipv4Of(ip)) {
      addresses.push_back(*address);
    }
  }
  // Returned before any link is looked at, so even an empty `links` gets this note.
  if (addresses.empty()) {
    return {"no IPv4 address"};
  }
  const bool onlyLinkLocal = std::all_of(addresses.begin(), addresses.end(), linkLocalV4);
  std::vector<std::string> notes;
  for (const Interface* link : links) {
    // A /32 is one address, no network another host can be on.
    std::vector<const InterfaceAddress*> networks;
    for (const InterfaceAddress& own : link->ipv4) {
      if (own.prefixLength < 32) {
        networks.push_back(&own);
      }
    }
    if (networks.empty()) {
      // The /32 addresses are listed unchanged, as networkOf clears no bits of them.
      if (!link->ipv4.empty()) {
        std::string note = "no IPv4 network on " + linkNameText(link->name) + ", only the address";
        note += link->ipv4.size() > 1 ? "es " : " ";
        for (std::size_t i = 0; i < link->ipv4.size(); ++i) {
          note += (i == 0 ? "" : ", ") + networkText(networkOf(link->ipv4[i]));
        }
        notes.push_back(std::move(note));
      }
      continue;
    }
    // Reached when any network holds any of the device's addresses under that network's own
    // prefix.
    const bool reached = std::any_of(networks.begin(), networks.end(), [&](const auto* own) {
      return std::any_of(addresses.begin(), addresses.end(), [&](const auto& address) {
        return sameNetwork(own->address, address, own->prefixLength);
      });
    });
    if (reached) {
      continue;
    }
    if (onlyLinkLocal) {
      // This note does not name a link, so the search keeps it to one across every link.
      if (std::find(notes.begin(), notes.end(), "only 169.254 IPv4 addresses") == notes.end()) {
        notes.emplace_back("only 169.254 IPv4 addresses");
      }
      continue;
    }
    std::string note = "no IPv4 address on " + linkNameText(link->name) + "'s network";
    note += networks.size() > 1 ? "s " : " ";
    for (std::size_t i = 0; i < networks.size(); ++i) {
      note += (i == 0 ? "" : ", ") + networkText(networkOf(*networks[i]));
    }
    notes.push_back(std::move(note));
  }
  return notes;
}

DeviceRows::DeviceRows(std::pmr::vector<ReportRow>& rows, std::span<const Interface> interfaces,
                       std::pmr::memory_resource* memory)
    : paths_(memory), via_(memory), notes_(memory) {
  // The row each row folds into: the first of its identity.
  std::pmr::unordered_map<Identity, std::size_t, IdentityHash> firstOf(memory);
  // Each row's owner is the first row of its identity; rows without a device or hardware address
  // own themselves.
  std::pmr::vector<std::size_t> owner(rows.size(), memory);
  std::pmr::vector<std::size_t> members(rows.size(), 0, memory);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    owner[i] = i;
    if (rows[i].device != nullptr && !rows[i].device->mac.empty()) {
      // try_emplace keeps the first index, so later rows of the same identity fold into it.
      owner[i] = firstOf.try_emplace({rows[i].device->mac, rows[i].device->ips}, i).first->second;
    }
    ++members[owner[i]];
  }

  // Every sender of a device of several, grouped by device in sender order.
  std::pmr::vector<std::size_t> start(rows.size(), 0, memory);
  // Offsets in paths_ only for owners of several rows: with rows 0 and 2 alike, members is 2,1,0,
  // start is 0,2,2 and total is 2.
  std::size_t total = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    start[i] = total;
    total += members[i] > 1 ? members[i] : 0;
  }
  // Sized once before any span is taken, so the spans into it stay valid.
  paths_.resize(total);
  std::pmr::vector<std::size_t> filled(rows.size(), 0, memory);
  // Filled in row order, which keeps each device's senders in sender order.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (members[owner[i]] > 1) {
      paths_[start[owner[i]] + filled[owner[i]]++] = rows[i].device;
    }
  }

  // The interfaces and notes of each device, then the spans to them.
  std::pmr::vector<std::pair<std::size_t, std::size_t>> viaRange(rows.size(), memory);
  std::pmr::vector<std::pair<std::size_t, std::size_t>> noteRange(rows.size(), memory);
  std::vector<const Interface*> links;
  std::vector<const Interface*> onLink;
  std::vector<const Interface*> reachedOverIpv4;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (owner[i] != i) {
      continue;
    }
    ReportRow& row = rows[i];
    if (members[i] > 1) {
      row.paths = std::span<const Device* const>(paths_).subspan(start[i], members[i]);
    }
    // A row of one sender uses its own device, or no sender when it has none.
    const std::span<const Device* const> senders =
        row.paths.empty() ? std::span<const Device* const>(&row.device, row.device ? 1 : 0)
                          : row.paths;
    links.clear();
    onLink.clear();
    reachedOverIpv4.clear();
    // Kept as indices, because via_ and notes_ may reallocate as they grow; the spans are made in
    // the second pass.
    viaRange[i].first = via_.size();
    for (const Device* sender : senders) {
      const Interface* link = interfaceWith(interfaces, sender->link);
      // Each link is named once, in the order its first sender came by it.
      if (link != nullptr && std::find(links.begin(), links.end(), link) == links.end()) {
        links.push_back(link);
        via_.push_back(link->name);
      }
      if (link != nullptr && sender->sender.isV4()) {
        reachedOverIpv4.push_back(link);
      }
      // Only a link-local sender is surely on the link: other answers may
      // have come through a router.
      if (link != nullptr && platform::isV6LinkLocal(sender->sender) &&
          std::find(onLink.begin(), onLink.end(), link) == onLink.end()) {
        onLink.push_back(link);
      }
    }
    viaRange[i].second = via_.size();
    // What kept IPv4 from a device is told only for the links where IPv4
    // did not reach it.
    std::erase_if(onLink, [&reachedOverIpv4](const Interface* link) {
      return std::find(reachedOverIpv4.begin(), reachedOverIpv4.end(), link) !=
             reachedOverIpv4.end();
    });
    noteRange[i].first = notes_.size();
    // The row's own notes go first, so the reachability notes follow them.
    notes_.insert(notes_.end(), row.notes.begin(), row.notes.end());
    if (row.device != nullptr) {
      // Even with onLink empty, a list holding no parseable IPv4 address gets "no IPv4 address".
      for (std::string& text : reachabilityNotes(row.device->ips, onLink)) {
        // Takes the device position of the row's first note, or 0 when it has none.
        notes_.push_back(Note{row.notes.empty() ? 0 : row.notes.front().device, std::move(text)});
      }
    }
    noteRange[i].second = notes_.size();
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (owner[i] != i) {
      continue;
    }
    rows[i].via = std::span<const std::string_view>(via_).subspan(
        viaRange[i].first, viaRange[i].second - viaRange[i].first);
    rows[i].notes = std::span<const Note>(notes_).subspan(noteRange[i].first,
                                                          noteRange[i].second - noteRange[i].first);
    // kept never passes i, so each owner moves to a slot that has already been read, and the rows
    // keep their order.
    rows[kept++] = rows[i];
  }
  rows.resize(kept);
}

}  // namespace discover
