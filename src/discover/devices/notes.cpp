#include "discover/devices/notes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "discover/hearing/answer_book.h"
#include "text/escape.h"

namespace discover {
namespace {

// A dotted-decimal address (at most 15 characters of "0123456789.") as a
// number that sorts as its text does: four bits a character, '.' as 1, the
// digits as 2 to 11, and 0 past the end.
constexpr std::size_t kMaxAddressText = 15;

std::uint64_t addressKey(std::string_view text) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < kMaxAddressText; ++i) {
    const unsigned code = i >= text.size() ? 0 : text[i] == '.' ? 1 : text[i] - '0' + 2;
    key = key << 4 | code;
  }
  return key;
}

std::string addressText(std::uint64_t key) {
  std::string text;
  for (int i = kMaxAddressText - 1; i >= 0; --i) {
    const auto code = static_cast<unsigned>(key >> (4 * i) & 0xf);
    if (code == 0) {
      break;
    }
    text.push_back(code == 1 ? '.' : static_cast<char>('0' + code - 2));
  }
  return text;
}

// One identity's claim of one thing: its hardware address (by number) or
// one of its IPv4 addresses (by addressKey).
struct Claim {
  std::uint64_t thing = 0;
  std::uint32_t identity = 0;
};

// The claims of one thing that more than one identity claims, and the first
// of them in sender order: who is named in notes about it.
struct ContestedThing {
  std::uint64_t thing = 0;
  std::uint32_t claimants = 0;
  std::uint32_t firstCount = 0;
  std::array<std::uint32_t, kMaxNoteSenders + 1> first{};  // one more, in case one is the reader
};

struct IdentityNote {
  std::uint32_t identity = 0;
  std::string text;
};

// "A", "A and B", "A, B and C", or with `more`, "A, B, C and 4 more".
std::string joinedList(const std::vector<std::string>& items, std::size_t more) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      text += more == 0 && i + 1 == items.size() ? " and " : ", ";
    }
    text += items[i];
  }
  if (more > 0) {
    text += " and " + std::to_string(more) + " more";
  }
  return text;
}

// The devices of a round and what is needed to write notes about them.
class Identities {
 public:
  Identities(std::span<const Device> devices, std::pmr::memory_resource* memory)
      : devices_(devices), memory_(memory) {}

  std::uint32_t count() const { return static_cast<std::uint32_t>(devices_.size()); }
  const Device& device(std::uint32_t identity) const { return devices_[identity]; }
  bool before(std::uint32_t a, std::uint32_t b) const {
    return senderLess(device(a).address(), device(b).address());
  }
  // Printable, as the address column shows it, whatever its zone's name;
  // with `withMac`, after its hardware address when it has one that is not
  // `reader`'s own (which would tell the two apart no better).
  std::string name(std::uint32_t identity, bool withMac, std::uint32_t reader) const {
    std::string address = text::escapeBytes(platform::ipText(device(identity).address()));
    const std::string_view mac = device(identity).mac;
    if (!withMac || mac.empty() || mac == device(reader).mac) {
      return address;
    }
    return std::string(mac) + " (" + address + ")";
  }
  std::pmr::memory_resource* memory() const { return memory_; }

 private:
  std::span<const Device> devices_;
  std::pmr::memory_resource* memory_;
};

// How the notes of one kind are worded.
struct NoteKind {
  std::string (*subject)(std::uint64_t thing);  // "MAC", "IPv4 192.0.2.9"
  std::string (*example)(std::uint64_t thing);  // "192.0.2.9"
  std::string_view plural;                      // "IPv4 addresses"
  bool namesByMac = false;                      // others are named by hardware address as well
};

// One note for each identity that claims anything another identity claims
// as well, ordered by identity. Sorts `claims`.
std::pmr::vector<IdentityNote> notesOfKind(const Identities& identities,
                                           std::pmr::vector<Claim>& claims, const NoteKind& kind) {
  std::pmr::memory_resource* memory = identities.memory();
  std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
    return a.thing != b.thing ? a.thing < b.thing : a.identity < b.identity;
  });
  claims.erase(std::unique(claims.begin(), claims.end(),
                           [](const Claim& a, const Claim& b) {
                             return a.thing == b.thing && a.identity == b.identity;
                           }),
               claims.end());

  // Per identity: how many of its claims are contested, and the first few.
  struct Example {
    std::uint32_t identity;
    std::uint32_t contested;  // position in `contested`
  };
  std::pmr::vector<std::uint32_t> counts(identities.count(), 0, memory);
  std::pmr::vector<ContestedThing> contested(memory);
  std::pmr::vector<Example> examples(memory);
  for (std::size_t begin = 0, end = 0; begin < claims.size(); begin = end) {
    end = begin + 1;
    while (end < claims.size() && claims[end].thing == claims[begin].thing) {
      ++end;
    }
    if (end - begin < 2) {
      continue;
    }
    ContestedThing& thing = contested.emplace_back();
    thing.thing = claims[begin].thing;
    thing.claimants = static_cast<std::uint32_t>(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint32_t identity = claims[i].identity;
      // Keeps the first claimants in sender order, by insertion.
      std::size_t at = thing.firstCount;
      while (at > 0 && identities.before(identity, thing.first[at - 1])) {
        --at;
      }
      if (at < thing.first.size()) {
        const std::size_t kept = std::min<std::size_t>(thing.firstCount + 1, thing.first.size());
        for (std::size_t j = kept - 1; j > at; --j) {
          thing.first[j] = thing.first[j - 1];
        }
        thing.first[at] = identity;
        thing.firstCount = static_cast<std::uint32_t>(kept);
      }
      if (++counts[identity] <= kMaxNoteSenders) {
        examples.push_back({identity, static_cast<std::uint32_t>(contested.size() - 1)});
      }
    }
  }
  std::stable_sort(examples.begin(), examples.end(),
                   [](const Example& a, const Example& b) { return a.identity < b.identity; });

  auto othersOf = [&](const ContestedThing& thing, std::uint32_t own) {
    std::vector<std::uint32_t> others;
    for (std::uint32_t i = 0; i < thing.firstCount && others.size() < kMaxNoteSenders; ++i) {
      if (thing.first[i] != own) {
        others.push_back(thing.first[i]);
      }
    }
    return others;
  };
  std::pmr::vector<IdentityNote> notes(memory);
  for (std::size_t begin = 0, end = 0; begin < examples.size(); begin = end) {
    const std::uint32_t own = examples[begin].identity;
    end = begin + 1;
    while (end < examples.size() && examples[end].identity == own) {
      ++end;
    }
    std::string text;
    if (counts[own] == 1) {
      const ContestedThing& thing = contested[examples[begin].contested];
      std::vector<std::string> names;
      for (const std::uint32_t other : othersOf(thing, own)) {
        names.push_back(identities.name(other, kind.namesByMac, own));
      }
      const std::size_t more = thing.claimants - 1 - names.size();
      text = kind.subject(thing.thing) + " also claimed by " + joinedList(names, more);
    } else {
      std::vector<std::string> items;
      for (std::size_t i = begin; i < end; ++i) {
        const ContestedThing& thing = contested[examples[i].contested];
        items.push_back(kind.example(thing.thing) + " by " +
                        identities.name(othersOf(thing, own).front(), kind.namesByMac, own));
      }
      text = std::to_string(counts[own]) + " of its " + std::string(kind.plural) +
             " are claimed by other devices too, such as " + joinedList(items, 0);
    }
    notes.push_back({own, std::move(text)});
  }
  return notes;
}

std::pmr::vector<IdentityNote> hardwareAddressNotes(const Identities& identities) {
  std::pmr::memory_resource* memory = identities.memory();
  // Each hardware address numbered in order of first appearance.
  std::pmr::unordered_map<std::string_view, std::uint32_t> numbers(memory);
  std::pmr::vector<Claim> claims(memory);
  for (std::uint32_t identity = 0; identity < identities.count(); ++identity) {
    const std::string_view mac = identities.device(identity).mac;
    if (!mac.empty()) {
      const auto number = static_cast<std::uint32_t>(numbers.size());
      claims.push_back({numbers.try_emplace(mac, number).first->second, identity});
    }
  }
  // An identity has one hardware address, so its note names one.
  static constexpr NoteKind kKind{[](std::uint64_t) { return std::string("MAC"); },
                                  [](std::uint64_t) { return std::string("MAC"); },
                                  "hardware addresses"};
  return notesOfKind(identities, claims, kKind);
}

// Calls `take` with the text key of each address of a device's list but
// 0.0.0.0.
template <typename Take>
void forEachClaimedAddress(std::span<const Ipv4> ips, Take take) {
  std::array<char, kMaxIpv4Text> text{};
  for (const Ipv4& ip : ips) {
    if (ip != Ipv4{}) {
      take(addressKey({text.data(), writeIpv4Text(text, ip)}));
    }
  }
}

std::pmr::vector<IdentityNote> ipv4Notes(const Identities& identities) {
  std::size_t count = 0;
  for (std::uint32_t identity = 0; identity < identities.count(); ++identity) {
    count += identities.device(identity).ips.size();
  }
  std::pmr::vector<Claim> claims(identities.memory());
  claims.reserve(count);
  for (std::uint32_t identity = 0; identity < identities.count(); ++identity) {
    forEachClaimedAddress(identities.device(identity).ips, [&](std::uint64_t key) {
      claims.push_back({key, identity});
    });
  }
  static constexpr NoteKind kKind{[](std::uint64_t key) { return "IPv4 " + addressText(key); },
                                  addressText, "IPv4 addresses", true};
  return notesOfKind(identities, claims, kKind);
}

}  // namespace

std::vector<Note> conflictNotes(std::span<const Device> devices,
                                std::pmr::memory_resource* memory) {
  const Identities identities(devices, memory);
  // Each kind's notes by device, merged: a device's note on its hardware
  // address first.
  const std::pmr::vector<IdentityNote> kinds[] = {hardwareAddressNotes(identities),
                                                  ipv4Notes(identities)};
  std::vector<Note> notes;
  notes.reserve(kinds[0].size() + kinds[1].size());
  std::size_t mac = 0;
  std::size_t ipv4 = 0;
  while (mac < kinds[0].size() || ipv4 < kinds[1].size()) {
    const bool macFirst =
        ipv4 == kinds[1].size() ||
        (mac < kinds[0].size() && kinds[0][mac].identity <= kinds[1][ipv4].identity);
    const IdentityNote& note = macFirst ? kinds[0][mac++] : kinds[1][ipv4++];
    notes.push_back({note.identity, note.text});
  }
  return notes;
}

}  // namespace discover
