/*
 * Turns each round of heard devices into appeared, changed and gone events against a list of
 * followed records. Watch::update first calls matchDevices to pair heard devices with records,
 * then ages the unanswered records and builds each heard device's new record with recordOf.
 * recordOf merges addresses in sender order, bounds them, and carries links and notes over.
 * sameShown decides whether a change is reported, and the records that have gone are compacted
 * away last. Small helpers name events and format timestamps.
 */
#include "discover/devices/watch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <utility>

#include "discover/hearing/answer_book.h"

namespace discover {
namespace {

// Marks a heard device paired with no record; as the largest size_t it can never equal a real
// position.
constexpr std::size_t kUnmatched = static_cast<std::size_t>(-1);

// Each kind of event's name and mark, in the order of WatchEventKind.
struct EventText {
  std::string_view name;
  char mark;
};
// eventName and eventMark index this table by the enum's value, so the table and WatchEventKind
// must be reordered together.
constexpr EventText kEventTexts[] = {{"appeared", '+'}, {"changed", '~'}, {"gone", '-'}};

struct SenderKeyHash {
  std::size_t operator()(const SenderKey& key) const {
    // Every field of the key feeds the hash, so senders differing only in zone index or length
    // land apart; the shifts and multiply then spread the bits.
    std::uint64_t h = key.high * 0x9e3779b97f4a7c15u ^ key.low * 0xc2b2ae3d27d4eb4fu ^
                      (std::uint64_t{key.scopeId} << 8 | key.length);
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9u;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};

// An IPv4 list as bytes, so that lists can be hashed and compared whole.
std::string_view listBytes(std::span<const Ipv4> ips) {
  // Two lists are the same key only with the same length and the same values in the same order.
  // The view points into the caller's vector and is only valid while that vector is unchanged.
  return {reinterpret_cast<const char*>(ips.data()), ips.size() * sizeof(Ipv4)};
}

bool sameAddresses(std::span<const HeardAddress> a, std::span<const HeardAddress> b) {
  // The four-iterator std::equal returns false on differing lengths, so a record that gained or
  // lost an address counts as different.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const HeardAddress& x, const HeardAddress& y) {
                      return sameSender(x.address, y.address);
                    });
}

bool sameLinks(std::span<const HeardLink> a, std::span<const HeardLink> b) {
  // Only names are compared; a link's missed count can grow without the device counting as
  // changed.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const HeardLink& x, const HeardLink& y) { return x.name == y.name; });
}

// Whether a plain run would show the two alike (the answer time aside).
bool sameShown(const WatchedDevice& a, const WatchedDevice& b) {
  // The addresses' and links' missed counts, the device's own missed count and its milliseconds
  // are left out.
  return a.ips == b.ips && sameAddresses(a.addresses, b.addresses) && sameLinks(a.links, b.links) &&
         a.notes == b.notes;
}

// Pairs each heard device with at most one followed device (see watch.h for
// the order of the rules). Returns, for each heard device, the position of
// its followed device or kUnmatched.
std::vector<std::size_t> matchDevices(std::span<const WatchedDevice> known,
                                      std::span<const Device> heard) {
  // deviceOf and taken together keep each pairing one-to-one: a record, once taken, is never
  // offered again.
  std::vector<std::size_t> deviceOf(heard.size(), kUnmatched);
  std::vector<bool> taken(known.size(), false);
  const auto match = [&](std::size_t h, std::size_t k) {
    deviceOf[h] = k;
    taken[k] = true;
  };

  // Without a hardware address: by the one address it answered from.
  std::unordered_map<SenderKey, std::size_t, SenderKeyHash> bare;
  // With one: the claimants of each address.
  std::unordered_map<std::string_view, std::vector<std::size_t>> claimants;
  for (std::size_t k = 0; k < known.size(); ++k) {
    // A record without a hardware address is keyed by its first address; emplace keeps the first
    // record when two share it, and a record with no address can never be matched here.
    if (known[k].mac.empty()) {
      if (!known[k].addresses.empty()) {
        bare.emplace(senderKey(known[k].addresses.front().address), k);
      }
    } else {
      claimants[known[k].mac].push_back(k);
    }
  }
  std::unordered_map<std::string_view, std::vector<std::size_t>> heardClaimants;
  std::vector<std::string_view> macs;  // in the order first heard
  for (std::size_t h = 0; h < heard.size(); ++h) {
    if (!heard[h].hasMac()) {
      const auto found = bare.find(senderKey(heard[h].address()));
      // If two heard devices share one address, the second finds the record taken and becomes a
      // new device.
      if (found != bare.end() && !taken[found->second]) {
        match(h, found->second);
      }
      continue;
    }
    // Heard devices are grouped by hardware address, and macs keeps the order in which each was
    // first heard, so the matching does not depend on hash-map iteration order.
    std::vector<std::size_t>& group = heardClaimants[heard[h].mac];
    if (group.empty()) {
      macs.push_back(heard[h].mac);
    }
    group.push_back(h);
  }

  for (const std::string_view mac : macs) {
    const auto knownGroup = claimants.find(mac);
    if (knownGroup == claimants.end()) {
      continue;
    }
    const std::vector<std::size_t>& ks = knownGroup->second;
    const std::vector<std::size_t>& hs = heardClaimants[mac];
    // The same IPv4 list.
    std::unordered_map<std::string_view, std::size_t> byList;
    for (const std::size_t k : ks) {
      // If two records share one list, emplace keeps the first in ks; the other can still be
      // matched by the later rules.
      byList.emplace(listBytes(known[k].ips), k);
    }
    for (const std::size_t h : hs) {
      const auto found = byList.find(listBytes(heard[h].ips));
      if (found != byList.end() && !taken[found->second]) {
        match(h, found->second);
      }
    }
    // An address both answered from.
    std::unordered_map<SenderKey, std::size_t, SenderKeyHash> byAddress;
    for (const std::size_t k : ks) {
      // Only records not already matched by their list offer addresses here.
      if (!taken[k]) {
        for (const HeardAddress& address : known[k].addresses) {
          byAddress.emplace(senderKey(address.address), k);
        }
      }
    }
    for (const std::size_t h : hs) {
      // The loop stops at the first address that matches, so a heard device takes at most one
      // record; devices matched by list skip it entirely.
      for (std::size_t a = 0; a < heard[h].addresses.size() && deviceOf[h] == kUnmatched; ++a) {
        const auto found = byAddress.find(senderKey(heard[h].addresses[a]));
        if (found != byAddress.end() && !taken[found->second]) {
          match(h, found->second);
        }
      }
    }
    // One left of each: the same device with another IPv4 list and sender.
    const auto knownLeft =
        std::count_if(ks.begin(), ks.end(), [&](std::size_t k) { return !taken[k]; });
    const auto heardLeft = std::count_if(hs.begin(), hs.end(),
                                         [&](std::size_t h) { return deviceOf[h] == kUnmatched; });
    // For example, records K1 and K2 and heard H1 and H2 claim one hardware address, and H1 took
    // K1 by list. If H2 shares nothing with K2, the two are paired, which reports a change instead
    // of a gone and an appeared. With two or more left on either side, none are paired.
    if (knownLeft == 1 && heardLeft == 1) {
      match(*std::find_if(hs.begin(), hs.end(),
                          [&](std::size_t h) { return deviceOf[h] == kUnmatched; }),
            *std::find_if(ks.begin(), ks.end(), [&](std::size_t k) { return !taken[k]; }));
    }
  }
  return deviceOf;
}

// At most kMaxWatchedAddresses of `addresses` (in sender order): those heard
// most lately, the first of those heard now always among them.
void bound(std::vector<HeardAddress>& addresses) {
  // Lists within the bound keep their sender order untouched.
  if (addresses.size() <= kMaxWatchedAddresses) {
    return;
  }
  // Stable, so entries with equal missed keep sender order. Among the addresses heard now (missed
  // 0), the first in sender order therefore survives the resize.
  std::stable_sort(
      addresses.begin(), addresses.end(),
      [](const HeardAddress& a, const HeardAddress& b) { return a.missed < b.missed; });
  addresses.resize(kMaxWatchedAddresses);
  // The sender order is restored, because the merge in recordOf and the first address shown both
  // depend on it.
  std::sort(addresses.begin(), addresses.end(), [](const HeardAddress& a, const HeardAddress& b) {
    return senderLess(a.address, b.address);
  });
}

// The record of a device after a round heard it: `before` (null for a new
// device) brought up to date with `heard`.
WatchedDevice recordOf(const WatchedDevice* before, const Device& heard, bool countsAbsence,
                       std::uint32_t goneAfter) {
  // A fresh record has missed 0, so any answer resets the device's count of rounds without an
  // answer.
  WatchedDevice next;
  next.mac = heard.mac;
  next.ips.assign(heard.ips.begin(), heard.ips.end());
  next.milliseconds = heard.milliseconds;
  // Only a followed device can lose IPv4 addresses; a new one has nothing to drop.
  const bool ipsChanged = before != nullptr && before->ips != next.ips;
  std::vector<Ipv4> sortedIps;
  // A sorted copy lets stays use binary_search; it is built only when the list changed.
  if (ipsChanged) {
    sortedIps = next.ips;
    std::sort(sortedIps.begin(), sortedIps.end());
  }
  // Whether an address not heard now stays: heard lately enough, and not an
  // IPv4 address the device no longer has.
  const auto stays = [&](const HeardAddress& old, std::uint32_t missed) {
    // With goneAfter 3, an address unheard in three counted rounds in a row is dropped at the
    // third.
    if (missed >= goneAfter) {
      return false;
    }
    if (!ipsChanged || !old.address.isV4()) {
      return true;
    }
    // The first four bytes of an IPv4 sender are looked up in the device's current list.
    const Ipv4 ip{old.address.bytes[0], old.address.bytes[1], old.address.bytes[2],
                  old.address.bytes[3]};
    return std::binary_search(sortedIps.begin(), sortedIps.end(), ip);
  };

  // Both in sender order: merged in one pass.
  const std::span<const HeardAddress> old =
      before ? std::span<const HeardAddress>(before->addresses) : std::span<const HeardAddress>();
  next.addresses.reserve(old.size() + heard.addresses.size());
  std::size_t o = 0;
  // This merge assumes heard.addresses is already in sender order. For example, old [A missed 1, C
  // missed 0] and heard [B, C] in a counted round give [A missed 2, B missed 0, C missed 0].
  for (const platform::IpAddress& address : heard.addresses) {
    const SenderKey key = senderKey(address);
    for (; o < old.size() && senderKey(old[o].address) < key; ++o) {
      const std::uint32_t missed = old[o].missed + (countsAbsence ? 1 : 0);
      if (stays(old[o], missed)) {
        next.addresses.push_back({old[o].address, missed});
      }
    }
    // An old entry equal to the heard address is skipped, since the heard one is written anew with
    // missed 0.
    if (o < old.size() && senderKey(old[o].address) == key) {
      ++o;
    }
    next.addresses.push_back({address, 0});
  }
  // The old entries after the last heard address are aged the same way.
  for (; o < old.size(); ++o) {
    const std::uint32_t missed = old[o].missed + (countsAbsence ? 1 : 0);
    if (stays(old[o], missed)) {
      next.addresses.push_back({old[o].address, missed});
    }
  }
  bound(next.addresses);

  // Links heard now come first with missed 0; earlier ones not heard now follow, aged, until they
  // reach goneAfter.
  for (const std::string_view name : heard.via) {
    next.links.push_back({std::string(name), 0});
  }
  if (before != nullptr) {
    for (const HeardLink& link : before->links) {
      const std::uint32_t missed = link.missed + (countsAbsence ? 1 : 0);
      const bool heardNow = std::any_of(heard.via.begin(), heard.via.end(),
                                        [&](std::string_view name) { return name == link.name; });
      if (!heardNow && missed < goneAfter) {
        next.links.push_back({link.name, missed});
      }
    }
  }
  // The notes of a round that lost datagrams may miss a device.
  if (before == nullptr || countsAbsence || ipsChanged) {
    next.notes.assign(heard.notes.begin(), heard.notes.end());
  } else {
    next.notes = before->notes;
  }
  return next;
}

}  // namespace

// device_ is filled from this view's own vectors. Its via names are views into watched.links, so
// `watched` must stay unchanged while the view is used.
WatchedView::WatchedView(const WatchedDevice& watched) {
  for (const HeardAddress& address : watched.addresses) {
    addresses_.push_back(address.address);
  }
  if (addresses_.empty()) {
    // An empty default-constructed address is added, so the built Device always has at least one
    // address.
    addresses_.emplace_back();
  }
  for (const HeardLink& link : watched.links) {
    via_.push_back(link.name);
  }
  device_.mac = watched.mac;
  device_.ips = watched.ips;
  device_.addresses = addresses_;
  device_.via = via_;
  device_.notes = watched.notes;
  device_.milliseconds = watched.milliseconds;
  device_.seen = 1;
}

std::vector<WatchEvent> Watch::update(std::span<const Device> heard, bool countsAbsence) {
  // A record is answered when some heard device was paired with it.
  const std::vector<std::size_t> deviceOf = matchDevices(devices_, heard);
  std::vector<bool> answered(devices_.size(), false);
  for (const std::size_t device : deviceOf) {
    if (device != kUnmatched) {
      answered[device] = true;
    }
  }

  std::vector<WatchEvent> events;
  std::vector<bool> gone(devices_.size(), false);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    // Uncounted rounds never age a record, so they can never make a device gone.
    if (answered[i] || !countsAbsence) {
      continue;
    }
    // With goneAfter 3, the third counted round in a row without an answer reports gone. The
    // record is moved into the event and its moved-from husk stays in place until the compaction
    // below.
    if (++devices_[i].missed >= goneAfter_) {
      events.push_back({WatchEventKind::gone, std::move(devices_[i]), {}});
      gone[i] = true;
    }
  }

  // Records appended after this position are new in this round, so they are never gone and the
  // compaction does not check them.
  const std::size_t followed = devices_.size();
  for (std::size_t h = 0; h < heard.size(); ++h) {
    if (deviceOf[h] == kUnmatched) {
      devices_.push_back(recordOf(nullptr, heard[h], countsAbsence, goneAfter_));
      events.push_back({WatchEventKind::appeared, devices_.back(), {}});
      continue;
    }
    WatchedDevice& device = devices_[deviceOf[h]];
    // The new record is built and compared before the old one is overwritten; the changed event
    // takes a copy of the new record and the old record itself.
    WatchedDevice next = recordOf(&device, heard[h], countsAbsence, goneAfter_);
    if (!sameShown(device, next)) {
      events.push_back({WatchEventKind::changed, next, std::move(device)});
    }
    device = std::move(next);
  }

  // Forget the devices that have gone, keeping the others in order.
  std::size_t kept = 0;
  // Stable compaction: survivors keep their order, so later gone events still come in the order
  // the devices were followed.
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (i < followed && gone[i]) {
      continue;
    }
    if (kept != i) {
      devices_[kept] = std::move(devices_[i]);
    }
    ++kept;
  }
  devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(kept), devices_.end());
  return events;
}

std::string_view eventName(WatchEventKind kind) {
  // The enum's value indexes kEventTexts directly.
  return kEventTexts[static_cast<std::size_t>(kind)].name;
}

char eventMark(WatchEventKind kind) {
  return kEventTexts[static_cast<std::size_t>(kind)].mark;
}

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // The time is floored to milliseconds, then to days. For example, 2 ms after midnight gives a
  // date with "00:00:00.002".
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  // Subtracting the day leaves the time of day; since ms counts milliseconds, subseconds() is the
  // millisecond part.
  const hh_mm_ss clock(ms - day);
  std::array<char, 32> text{};
  const int length = std::snprintf(
      text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
      static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
      static_cast<int>(clock.subseconds().count()));
  // snprintf returns the number of characters written, which fits the buffer for four-digit years.
  return std::string(text.data(), static_cast<std::size_t>(length));
}

std::string localTimestamp(const platform::LocalTime& time) {
  std::array<char, 48> text{};
  const int length =
      std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d:%02d", time.year,
                    time.month, time.day, time.hour, time.minute, time.second);
  return std::string(text.data(), static_cast<std::size_t>(length));
}

}  // namespace discover
