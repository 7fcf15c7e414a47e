/*
 * Builds one round's device list from an AnswerBook. RoundDevices sorts the answers by device and
 * then by sender. It copies each device's IPv4 list, sender addresses and receiving link names
 * into arrays owned by Storage, then reorders the devices by address and attaches conflict and
 * reachability notes. A Device's ips, addresses, via and notes are spans into those arrays.
 * Storage sits behind a pointer, so the arrays do not move with the RoundDevices that owns them.
 * ipv4Text and writeIpv4Text print addresses without leading zeros.
 */
#include "discover/devices/device.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "discover/asking/network.h"
#include "discover/asking/targets.h"
#include "discover/devices/notes.h"
#include "discover/hearing/answer_book.h"
#include "text/decimal.h"
#include "text/list.h"

namespace discover {
namespace {

// A dotted-decimal IPv4 address as an answer carries it.
std::optional<Ipv4> ipv4Of(std::string_view text) {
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
    // min keeps remove_prefix within the text when the last part took all of it and dot + 1 is
    // past the end.
    text.remove_prefix(std::min(text.size(), dot + 1));
  }
  return bytes;
}

// The network of an interface address, host bits cleared.
Network networkOf(const InterfaceAddress& address) {
  Network network{address.address, address.prefixLength};
  for (int bit = address.prefixLength; bit < 32; ++bit) {
    network.base.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
  }
  return network;
}

bool linkLocalV4(const Ipv4& ip) {
  return ip[0] == 169 && ip[1] == 254;
}

const Interface* interfaceWith(std::span<const Interface> interfaces, std::uint32_t index) {
  // nullptr when no interface has that index; the constructor then skips the answer's link.
  const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                  [index](const Interface& i) { return i.index == index; });
  return found == interfaces.end() ? nullptr : &*found;
}

}  // namespace

std::vector<std::string> reachabilityNotes(std::span<const Ipv4> addresses,
                                           std::span<const Interface* const> links) {
  // A device without addresses gets only this note, whatever its links.
  if (addresses.empty()) {
    return {"no IPv4 address"};
  }
  // Computed once for all links; it decides between one shared note and a note naming each link's
  // networks.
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
      if (!link->ipv4.empty()) {
        std::string note = "no IPv4 network on " + linkNameText(link->name) + ", only the address";
        // Chooses "address" or "addresses" by count.
        note += link->ipv4.size() > 1 ? "es " : " ";
        for (std::size_t i = 0; i < link->ipv4.size(); ++i) {
          note += (i == 0 ? "" : ", ") + networkText(networkOf(link->ipv4[i]));
        }
        notes.push_back(std::move(note));
      }
      continue;
    }
    // True when some device address lies within some non-/32 network of the link.
    const bool reached = std::any_of(networks.begin(), networks.end(), [&](const auto* own) {
      return std::any_of(addresses.begin(), addresses.end(), [&](const auto& address) {
        return sameNetwork(own->address,
                           platform::ipv4Address(address[0], address[1], address[2], address[3]),
                           own->prefixLength);
      });
    });
    if (reached) {
      continue;
    }
    if (onlyLinkLocal) {
      // Added once however many links it applies to.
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

std::size_t writeIpv4Text(std::span<char, kMaxIpv4Text> out, const Ipv4& ip) {
  // Writes no leading zeros. 105 writes '1', then 105 / 10 % 10 = 0 as '0', then '5', while 7
  // writes only '7'. The return value is the number of characters used.
  std::size_t length = 0;
  for (std::size_t i = 0; i < ip.size(); ++i) {
    if (i > 0) {
      out[length++] = '.';
    }
    const unsigned value = ip[i];
    if (value >= 100) {
      out[length++] = static_cast<char>('0' + value / 100);
    }
    if (value >= 10) {
      out[length++] = static_cast<char>('0' + value / 10 % 10);
    }
    out[length++] = static_cast<char>('0' + value % 10);
  }
  return length;
}

std::string ipv4Text(const Ipv4& ip) {
  std::array<char, kMaxIpv4Text> text{};
  return std::string(text.data(), writeIpv4Text(text, ip));
}

// Owns every array the devices' spans point into. The pmr vectors draw from the caller's memory
// resource, while notes uses the default allocator. The malformed entries point at the entries
// book.malformed() yields.
struct RoundDevices::Storage {
  explicit Storage(std::pmr::memory_resource* memory)
      : devices(memory), ips(memory), addresses(memory), via(memory), malformed(memory) {}

  std::pmr::vector<Device> devices;
  std::pmr::vector<Ipv4> ips;
  std::pmr::vector<platform::IpAddress> addresses;
  std::pmr::vector<std::string_view> via;
  std::vector<std::string> notes;
  std::pmr::vector<const Malformed*> malformed;
};

RoundDevices::RoundDevices(const AnswerBook& book, std::span<const Interface> interfaces,
                           std::pmr::memory_resource* memory)
    : storage_(std::make_unique<Storage>(memory)) {
  Storage& s = *storage_;
  const std::span<const Answer> answers = book.answers();
  const std::size_t count = book.deviceCount();

  // Each device's answers, grouped by device and in sender order within:
  // sorted by keys that compare as numbers, much faster for many answers
  // than comparing addresses byte by byte.
  struct Keyed {
    std::uint32_t device;
    SenderKey key;
    std::uint32_t answer;
  };
  std::pmr::vector<Keyed> order(memory);
  order.reserve(answers.size());
  for (std::uint32_t i = 0; i < answers.size(); ++i) {
    order.push_back({answers[i].device, senderKey(answers[i].sender), i});
  }
  // Keys are computed once per answer, so each comparison is a number comparison.
  std::sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
    return a.device != b.device ? a.device < b.device : a.key < b.key;
  });

  // Every IPv4 list parsed once, and the addresses in one array each, so
  // that the spans below stay valid.
  std::size_t ipCount = 0;
  // firstOf[d] is where device d's answers start in `order`, and firstOf[count] is order.size(). A
  // device's answers therefore run for firstOf[d + 1] - firstOf[d] entries. Devices 0, 0, 1 give
  // {0, 2, 3}. Each device below count is expected to have at least one answer, since own.front()
  // is read below.
  std::pmr::vector<std::uint32_t> firstOf(count + 1, 0, memory);  // in `order`
  for (std::size_t i = 0, device = 0; device <= count; ++device) {
    firstOf[device] = static_cast<std::uint32_t>(i);
    if (device < count) {
      // Counts only the first answer's list, the one copied below, so the reservation of s.ips is
      // exact.
      ipCount += text::listSize(answers[order[i].answer].ips);
      while (i < order.size() && order[i].device == device) {
        ++i;
      }
    }
  }
  // Both reservations are exact: one IPv4 list per device and one address per answer. No push
  // below reallocates, so the spans into ips and addresses taken in the loop stay valid.
  s.ips.reserve(ipCount);
  s.addresses.reserve(answers.size());
  s.devices.resize(count);
  std::vector<const Interface*> links;
  std::vector<const Interface*> onLink;
  std::vector<const Interface*> reachedOverIpv4;
  std::pmr::vector<std::pair<std::size_t, std::size_t>> viaRange(count, memory);
  std::vector<std::vector<const Interface*>> unreached(count);
  for (std::uint32_t d = 0; d < count; ++d) {
    const std::span<const Keyed> own(order.data() + firstOf[d], firstOf[d + 1] - firstOf[d]);
    const Answer& first = answers[own.front().answer];
    Device& device = s.devices[d];
    // mac, ips, milliseconds and seen come from the first answer in sender order.
    device.mac = first.mac;
    const std::size_t ipsStart = s.ips.size();
    for (const std::string_view ip : text::listItems(first.ips)) {
      // The answer was checked: every item is an address.
      s.ips.push_back(ipv4Of(ip).value_or(Ipv4{}));
    }
    device.ips = std::span<const Ipv4>(s.ips).subspan(ipsStart);
    const std::size_t addressStart = s.addresses.size();
    links.clear();
    onLink.clear();
    reachedOverIpv4.clear();
    viaRange[d].first = s.via.size();
    for (const Keyed& keyed : own) {
      const Answer& answer = answers[keyed.answer];
      // Every sender is kept, even one whose link index matches no interface.
      s.addresses.push_back(answer.sender);
      const Interface* link = interfaceWith(interfaces, answer.link);
      if (link == nullptr) {
        continue;
      }
      // Each link is listed once in via, in the order the sorted answers first reach it.
      if (std::find(links.begin(), links.end(), link) == links.end()) {
        links.push_back(link);
        s.via.push_back(link->name);
      }
      if (answer.sender.isV4()) {
        reachedOverIpv4.push_back(link);
      }
      // Only a link-local sender is surely on the link: other answers may
      // have come through a router.
      if (platform::isV6LinkLocal(answer.sender) &&
          std::find(onLink.begin(), onLink.end(), link) == onLink.end()) {
        onLink.push_back(link);
      }
    }
    viaRange[d].second = s.via.size();
    device.addresses = std::span<const platform::IpAddress>(s.addresses).subspan(addressStart);
    device.milliseconds = first.milliseconds;
    device.seen = first.seen;
    // What kept IPv4 from a device is told only for the links where IPv4
    // did not reach it.
    std::erase_if(onLink, [&reachedOverIpv4](const Interface* link) {
      return std::find(reachedOverIpv4.begin(), reachedOverIpv4.end(), link) !=
             reachedOverIpv4.end();
    });
    // Copied, because onLink is cleared and reused for the next device.
    unreached[d] = onLink;
  }
  for (std::uint32_t d = 0; d < count; ++d) {
    // The via spans are set only now, because s.via grows without a reservation; a span taken
    // earlier could dangle after a later push reallocated it.
    s.devices[d].via = std::span<const std::string_view>(s.via).subspan(
        viaRange[d].first, viaRange[d].second - viaRange[d].first);
  }

  // In address order; then the notes, which name devices by address.
  std::pmr::vector<std::uint32_t> byAddress(count, memory);
  for (std::uint32_t d = 0; d < count; ++d) {
    byAddress[d] = d;
  }
  std::pmr::vector<SenderKey> keys(count, memory);
  for (std::uint32_t d = 0; d < count; ++d) {
    // One key per device, so the sort below compares numbers, not addresses.
    keys[d] = senderKey(s.devices[d].address());
  }
  std::sort(byAddress.begin(), byAddress.end(),
            [&keys](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::pmr::vector<Device> sorted(memory);
  sorted.reserve(count);
  std::vector<std::vector<const Interface*>> unreachedSorted(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The copies keep their spans into Storage's arrays. unreached is moved along so that index i
    // matches the sorted device.
    sorted.push_back(s.devices[byAddress[i]]);
    unreachedSorted[i] = std::move(unreached[byAddress[i]]);
  }
  s.devices = std::move(sorted);

  const std::vector<Note> conflicts = conflictNotes(s.devices, memory);
  std::pmr::vector<std::pair<std::size_t, std::size_t>> noteRange(count, memory);
  for (std::size_t d = 0, next = 0; d < count; ++d) {
    noteRange[d].first = s.notes.size();
    // One cursor takes the conflict notes whose device is d in turn, so they are expected in
    // ascending device order, and they come before that device's reachability notes.
    for (; next < conflicts.size() && conflicts[next].device == d; ++next) {
      s.notes.push_back(conflicts[next].text);
    }
    for (std::string& text : reachabilityNotes(s.devices[d].ips, unreachedSorted[d])) {
      s.notes.push_back(std::move(text));
    }
    noteRange[d].second = s.notes.size();
  }
  for (std::size_t d = 0; d < count; ++d) {
    // As with via, the spans wait until s.notes has stopped growing.
    s.devices[d].notes = std::span<const std::string>(s.notes).subspan(
        noteRange[d].first, noteRange[d].second - noteRange[d].first);
  }

  for (const Malformed& entry : book.malformed()) {
    // Superseded entries are left out; the rest are sorted by sender.
    if (!entry.superseded) {
      s.malformed.push_back(&entry);
    }
  }
  std::sort(s.malformed.begin(), s.malformed.end(), [](const Malformed* a, const Malformed* b) {
    return senderLess(a->sender, b->sender);
  });
}

// Defined here, where Storage is a complete type, as std::unique_ptr needs in order to delete it.
RoundDevices::~RoundDevices() = default;

std::span<const Device> RoundDevices::devices() const {
  // The spans stay valid as long as this object lives.
  return storage_->devices;
}

std::span<const Malformed* const> RoundDevices::malformed() const {
  return storage_->malformed;
}

}  // namespace discover
