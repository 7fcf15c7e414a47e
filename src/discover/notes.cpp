#include "discover/notes.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory_resource>
#include <string_view>
#include <tuple>

#include "discover/report.h"
#include "protocol/discovery.h"
#include "text/escape.h"

namespace discover {
namespace {

// One claim of a device: its hardware address, or one address of its list.
struct Claim {
  std::string_view what;
  std::uint32_t device;
};

// Groups claims of the same thing; within a group, claims of one identity
// (hardware address and IPv4 list) are one device. Adds a note to every
// claim of a group that holds more than one identity.
class ClaimGroups {
 public:
  ClaimGroups(std::span<const Device> devices, std::vector<Note>& notes)
      : devices_(devices), notes_(notes) {}

  // `label` gives the note's subject for a claim ("MAC" or the address).
  // Claims of a thing that only one identity claims are passed over quickly;
  // the others are grouped and noted.
  template <typename Label>
  void addNotes(std::pmr::vector<Claim>& claims, Label label) {
    std::pmr::vector<Claim> contested = contestedClaims(claims);
    std::sort(contested.begin(), contested.end(), [&](const Claim& a, const Claim& b) {
      const Device& x = devices_[a.device];
      const Device& y = devices_[b.device];
      if (a.what != b.what) {
        return a.what < b.what;
      }
      if (std::tie(x.mac, x.ips) != std::tie(y.mac, y.ips)) {
        return std::tie(x.mac, x.ips) < std::tie(y.mac, y.ips);
      }
      return senderLess(x.sender, y.sender);
    });
    for (std::size_t begin = 0, end = 0; begin < contested.size(); begin = end) {
      end = begin + 1;
      while (end < contested.size() && contested[end].what == contested[begin].what) {
        ++end;
      }
      noteGroup({contested.data() + begin, end - begin}, label(contested[begin]));
    }
  }

 private:
  // The claims of things that more than one identity claims, found with one
  // pass over a hash table of the first claim of each thing.
  std::pmr::vector<Claim> contestedClaims(const std::pmr::vector<Claim>& claims) const {
    constexpr std::uint32_t kEmpty = 0xffffffffu;
    std::size_t size = 64;
    while (size < claims.size() * 2) {
      size *= 2;
    }
    const std::size_t mask = size - 1;
    std::pmr::vector<std::uint32_t> firsts(size, kEmpty);
    std::pmr::vector<std::uint32_t> firstOf(claims.size());
    std::pmr::vector<bool> contested(claims.size());
    bool any = false;
    for (std::uint32_t i = 0; i < claims.size(); ++i) {
      std::size_t slot = std::hash<std::string_view>{}(claims[i].what) & mask;
      while (firsts[slot] != kEmpty && claims[firsts[slot]].what != claims[i].what) {
        slot = (slot + 1) & mask;
      }
      if (firsts[slot] == kEmpty) {
        firsts[slot] = i;
      } else if (!sameIdentity(claims[firsts[slot]], claims[i])) {
        contested[firsts[slot]] = true;
        any = true;
      }
      firstOf[i] = firsts[slot];
    }
    std::pmr::vector<Claim> found;
    for (std::uint32_t i = 0; any && i < claims.size(); ++i) {
      if (contested[firstOf[i]]) {
        found.push_back(claims[i]);
      }
    }
    return found;
  }

  bool sameIdentity(const Claim& a, const Claim& b) const {
    const Device& x = devices_[a.device];
    const Device& y = devices_[b.device];
    return x.mac == y.mac && x.ips == y.ips;
  }

  // A group sorted by identity, then sender: each run of one identity is one
  // device, named by its first sender.
  void noteGroup(std::span<const Claim> group, const std::string& subject) {
    struct Run {
      std::size_t begin;
      std::size_t end;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (runs.empty() || !sameIdentity(group[runs.back().begin], group[i])) {
        runs.push_back({i, i});
      }
      runs.back().end = i + 1;
    }
    auto firstSender = [&](const Run& run) -> const platform::IpAddress& {
      return devices_[group[run.begin].device].sender;
    };
    std::sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) {
      return senderLess(firstSender(a), firstSender(b));
    });
    // Who is named: the first runs in sender order, one more than shown in
    // case a device's own run is among them.
    std::vector<std::string> named;
    for (std::size_t i = 0; i < runs.size() && i <= kMaxNoteSenders; ++i) {
      // Printable, as the address column shows it, whatever its zone's name.
      named.push_back(text::escapeBytes(platform::ipText(firstSender(runs[i]))));
    }
    for (std::size_t own = 0; own < runs.size(); ++own) {
      std::vector<std::string_view> others;
      for (std::size_t i = 0; i < named.size() && others.size() < kMaxNoteSenders; ++i) {
        if (i != own) {
          others.push_back(named[i]);
        }
      }
      const std::size_t more = runs.size() - 1 - others.size();
      std::string text = subject + " also claimed by ";
      for (std::size_t i = 0; i < others.size(); ++i) {
        if (i > 0) {
          text += more == 0 && i + 1 == others.size() ? " and " : ", ";
        }
        text += others[i];
      }
      if (more > 0) {
        text += " and " + std::to_string(more) + " more";
      }
      std::uint32_t previous = 0xffffffffu;
      for (std::size_t i = runs[own].begin; i < runs[own].end; ++i) {
        if (group[i].device != previous) {
          notes_.push_back({group[i].device, text});
          previous = group[i].device;
        }
      }
    }
  }

  std::span<const Device> devices_;
  std::vector<Note>& notes_;
};

}  // namespace

bool senderLess(const platform::IpAddress& a, const platform::IpAddress& b) {
  if (a.length != b.length) {
    return a.length < b.length;
  }
  const int order = std::memcmp(a.bytes.data(), b.bytes.data(), a.length);
  if (order != 0) {
    return order < 0;
  }
  return a.scopeId < b.scopeId;
}

std::vector<Note> conflictNotes(std::span<const Device> devices) {
  std::vector<Note> notes;
  ClaimGroups groups(devices, notes);

  std::pmr::vector<Claim> claims;
  claims.reserve(devices.size());
  for (std::uint32_t i = 0; i < devices.size(); ++i) {
    if (!devices[i].mac.empty()) {
      claims.push_back({devices[i].mac, i});
    }
  }
  groups.addNotes(claims, [](const Claim&) { return std::string("MAC"); });
  const std::size_t macNotes = notes.size();

  claims.clear();
  for (std::uint32_t i = 0; i < devices.size(); ++i) {
    for (std::string_view ips = devices[i].ips; !ips.empty();) {
      const std::size_t comma = ips.find(',');
      const std::string_view ip = ips.substr(0, comma);
      if (ip != "0.0.0.0") {
        claims.push_back({ip, i});
      }
      ips.remove_prefix(comma == std::string_view::npos ? ips.size() : comma + 1);
    }
  }
  groups.addNotes(claims, [](const Claim& claim) { return "IPv4 " + std::string(claim.what); });

  // Each part is in group order; within a device the hardware address note
  // comes first, then the address notes in text order of the address.
  auto byDevice = [](const Note& a, const Note& b) { return a.device < b.device; };
  const auto middle = notes.begin() + static_cast<std::ptrdiff_t>(macNotes);
  std::stable_sort(notes.begin(), middle, byDevice);
  std::stable_sort(middle, notes.end(), byDevice);
  std::inplace_merge(notes.begin(), middle, notes.end(), byDevice);
  return notes;
}

}  // namespace discover
