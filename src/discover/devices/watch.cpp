#include "discover/devices/watch.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cstdio>
#include <numeric>

#include "discover/hearing/answer_book.h"

namespace discover {
namespace {

constexpr std::size_t kUnmatched = static_cast<std::size_t>(-1);

// Each kind of event's name and mark, in the order of WatchEventKind.
struct EventText {
  std::string_view name;
  char mark;
};
constexpr EventText kEventTexts[] = {{"appeared", '+'}, {"changed", '~'}, {"gone", '-'}};

bool sameValue(const platform::IpAddress& a, const platform::IpAddress& b) {
  return sameSender(a, b);
}
bool sameValue(const std::string& a, std::string_view b) {
  return a == b;
}

// Hardware address first, then the IPv4 list.
std::strong_ordering compareClaims(std::string_view macA, std::string_view ipsA,
                                   std::string_view macB, std::string_view ipsB) {
  if (const auto order = macA <=> macB; order != 0) {
    return order;
  }
  return ipsA <=> ipsB;
}

platform::IpAddress ownedValue(const platform::IpAddress& ip) {
  return ip;
}
std::string ownedValue(std::string_view text) {
  return std::string(text);
}

// Brings what a device is heard with up to date with one answered round: new
// values join, values not heard for goneAfter counted rounds leave. Values
// heard now come first. Returns whether the set changed.
template <typename Value, typename Given>
bool mergeHeard(std::vector<Heard<Value>>& known, std::span<const Given> now, bool countsAbsence,
                std::uint32_t goneAfter) {
  bool changed = false;
  for (Heard<Value>& entry : known) {
    const bool heard = std::any_of(
        now.begin(), now.end(), [&](const Given& value) { return sameValue(entry.value, value); });
    if (heard) {
      entry.missed = 0;
    } else if (countsAbsence) {
      ++entry.missed;
    }
  }
  const auto stale = std::remove_if(known.begin(), known.end(), [&](const Heard<Value>& entry) {
    return entry.missed >= goneAfter;
  });
  changed = stale != known.end();
  known.erase(stale, known.end());
  for (const Given& value : now) {
    const bool present = std::any_of(known.begin(), known.end(), [&](const Heard<Value>& entry) {
      return sameValue(entry.value, value);
    });
    if (!present) {
      known.push_back({ownedValue(value), 0});
      changed = true;
    }
  }
  std::stable_partition(known.begin(), known.end(),
                        [](const Heard<Value>& entry) { return entry.missed == 0; });
  return changed;
}

std::vector<std::string> ownedTexts(std::span<const std::string_view> texts) {
  return {texts.begin(), texts.end()};
}

// Pairs each sighting with at most one followed device of the same hardware
// address (see watch.h for the order of the rules). Returns, for each
// sighting, the position of its device or kUnmatched.
std::vector<std::size_t> matchSightings(std::span<const WatchedDevice> known,
                                        std::span<const Sighting> heard) {
  std::vector<std::size_t> deviceOf(heard.size(), kUnmatched);
  std::vector<bool> taken(known.size(), false);

  // The same hardware address and IPv4 list: walk both sorted by the two.
  std::vector<std::size_t> knownOrder(known.size());
  std::iota(knownOrder.begin(), knownOrder.end(), 0);
  std::stable_sort(knownOrder.begin(), knownOrder.end(), [&](std::size_t a, std::size_t b) {
    return compareClaims(known[a].mac, known[a].ips, known[b].mac, known[b].ips) < 0;
  });
  std::vector<std::size_t> heardOrder(heard.size());
  std::iota(heardOrder.begin(), heardOrder.end(), 0);
  std::stable_sort(heardOrder.begin(), heardOrder.end(), [&](std::size_t a, std::size_t b) {
    return compareClaims(heard[a].mac, heard[a].ips, heard[b].mac, heard[b].ips) < 0;
  });
  for (std::size_t k = 0, h = 0; k < knownOrder.size() && h < heardOrder.size();) {
    const WatchedDevice& device = known[knownOrder[k]];
    const Sighting& sighting = heard[heardOrder[h]];
    const auto order = compareClaims(device.mac, device.ips, sighting.mac, sighting.ips);
    if (order < 0) {
      ++k;
    } else if (order > 0) {
      ++h;
    } else {
      deviceOf[heardOrder[h++]] = knownOrder[k];
      taken[knownOrder[k++]] = true;
    }
  }

  // The same hardware address and an address both answered from.
  struct Claim {
    std::string_view mac;
    const platform::IpAddress* address;
    std::size_t device;
  };
  const auto claimLess = [](const Claim& a, const Claim& b) {
    if (a.mac != b.mac) {
      return a.mac < b.mac;
    }
    return senderLess(*a.address, *b.address);
  };
  std::vector<Claim> claims;
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (!taken[i]) {
      for (const Heard<platform::IpAddress>& address : known[i].addresses) {
        claims.push_back({known[i].mac, &address.value, i});
      }
    }
  }
  std::sort(claims.begin(), claims.end(), claimLess);
  for (std::size_t h = 0; h < heard.size() && !claims.empty(); ++h) {
    if (deviceOf[h] != kUnmatched) {
      continue;
    }
    for (const platform::IpAddress& address : heard[h].addresses) {
      const Claim wanted{heard[h].mac, &address, 0};
      auto at = std::lower_bound(claims.begin(), claims.end(), wanted, claimLess);
      for (; at != claims.end() && !claimLess(wanted, *at); ++at) {
        if (!taken[at->device]) {
          deviceOf[h] = at->device;
          taken[at->device] = true;
          break;
        }
      }
      if (deviceOf[h] != kUnmatched) {
        break;
      }
    }
  }

  // One device and one sighting left with a hardware address: the same
  // device with another IPv4 list and sender.
  std::vector<std::size_t> knownLeft;
  for (const std::size_t k : knownOrder) {
    if (!taken[k]) {
      knownLeft.push_back(k);
    }
  }
  std::vector<std::size_t> heardLeft;
  for (const std::size_t h : heardOrder) {
    if (deviceOf[h] == kUnmatched) {
      heardLeft.push_back(h);
    }
  }
  const auto groupEnd = [](const std::vector<std::size_t>& order, std::size_t from, auto macOf) {
    std::size_t end = from;
    while (end < order.size() && macOf(order[end]) == macOf(order[from])) {
      ++end;
    }
    return end;
  };
  const auto knownMac = [&](std::size_t k) -> std::string_view { return known[k].mac; };
  const auto heardMac = [&](std::size_t h) { return heard[h].mac; };
  for (std::size_t k = 0, h = 0; k < knownLeft.size() && h < heardLeft.size();) {
    const std::size_t kEnd = groupEnd(knownLeft, k, knownMac);
    const std::size_t hEnd = groupEnd(heardLeft, h, heardMac);
    const auto order = knownMac(knownLeft[k]) <=> heardMac(heardLeft[h]);
    if (order < 0) {
      k = kEnd;
    } else if (order > 0) {
      h = hEnd;
    } else {
      if (kEnd - k == 1 && hEnd - h == 1) {
        deviceOf[heardLeft[h]] = knownLeft[k];
      }
      k = kEnd;
      h = hEnd;
    }
  }
  return deviceOf;
}

}  // namespace

std::vector<WatchEvent> Watch::update(std::span<const Sighting> heard, bool countsAbsence) {
  const std::vector<std::size_t> deviceOf = matchSightings(devices_, heard);
  std::vector<bool> answered(devices_.size(), false);
  for (const std::size_t device : deviceOf) {
    if (device != kUnmatched) {
      answered[device] = true;
    }
  }

  std::vector<WatchEvent> events;
  std::vector<bool> gone(devices_.size(), false);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (answered[i] || !countsAbsence) {
      continue;
    }
    if (++devices_[i].missed >= goneAfter_) {
      events.push_back({WatchEventKind::gone, std::move(devices_[i])});
      gone[i] = true;
    }
  }

  const std::size_t followed = devices_.size();
  for (std::size_t h = 0; h < heard.size(); ++h) {
    const Sighting& sighting = heard[h];
    if (deviceOf[h] == kUnmatched) {
      WatchedDevice& device = devices_.emplace_back();
      device.mac = sighting.mac;
      device.ips = sighting.ips;
      mergeHeard(device.addresses, sighting.addresses, countsAbsence, goneAfter_);
      mergeHeard(device.links, sighting.links, countsAbsence, goneAfter_);
      device.milliseconds = sighting.milliseconds;
      device.notes = ownedTexts(sighting.notes);
      events.push_back({WatchEventKind::appeared, device});
      continue;
    }
    WatchedDevice& device = devices_[deviceOf[h]];
    bool changed = device.ips != sighting.ips;
    device.ips = sighting.ips;
    changed |= mergeHeard(device.addresses, sighting.addresses, countsAbsence, goneAfter_);
    changed |= mergeHeard(device.links, sighting.links, countsAbsence, goneAfter_);
    device.milliseconds = sighting.milliseconds;
    device.notes = ownedTexts(sighting.notes);
    device.missed = 0;
    if (changed) {
      events.push_back({WatchEventKind::changed, device});
    }
  }

  // Forget the devices that have gone, keeping the others in order.
  std::size_t kept = 0;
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
  return kEventTexts[static_cast<std::size_t>(kind)].name;
}

char eventMark(WatchEventKind kind) {
  return kEventTexts[static_cast<std::size_t>(kind)].mark;
}

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss clock(ms - day);
  std::array<char, 32> text{};
  const int length = std::snprintf(
      text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
      static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
      static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
      static_cast<int>(clock.subseconds().count()));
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
