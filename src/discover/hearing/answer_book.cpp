/*
 * Keeps one record per sender of a run. record looks a sender up first in an open-addressing index
 * over well-formed answers, then in one over malformed answers, and parses the bytes only for a
 * sender not yet known as a device. The hardware-address and IPv4 text of well-formed answers is
 * copied into fixed chunks taken from the memory resource, so the views in each Answer stay valid
 * as the vectors grow. An identity map gives answers with the same hardware address and IPv4 list
 * one device number. Helpers compare, key and order senders.
 */
#include "discover/hearing/answer_book.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "protocol/discovery.h"
#include "text/escape.h"

namespace discover {
namespace {

// Text of the devices is kept in chunks that never move, so views into them
// stay valid; any datagram fits in one.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

std::uint64_t hashOf(const platform::IpAddress& ip) {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, ip.bytes.data(), 8);
  std::memcpy(&low, ip.bytes.data() + 8, 8);
  // The hash reads all 16 address bytes plus zone index and length, then mixes them; record
  // truncates it to 32 bits for the index.
  std::uint64_t h = high * 0x9e3779b97f4a7c15u ^ low * 0xc2b2ae3d27d4eb4fu ^
                    (std::uint64_t{ip.scopeId} << 8 | ip.length);
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9u;
  return h ^ (h >> 32);
}

}  // namespace

bool sameSender(const platform::IpAddress& a, const platform::IpAddress& b) {
  // Only the first `length` bytes are compared, after the length and zone index.
  return a.length == b.length && a.scopeId == b.scopeId &&
         std::memcmp(a.bytes.data(), b.bytes.data(), a.length) == 0;
}

SenderKey senderKey(const platform::IpAddress& address) {
  SenderKey key{.length = address.length, .scopeId = address.scopeId};
  // The bytes are packed big-endian into two words, so comparing numbers orders addresses as their
  // bytes would. length is declared first, so the defaulted <=> compares it first.
  for (std::size_t i = 0; i < 8; ++i) {
    key.high = key.high << 8 | address.bytes[i];
    key.low = key.low << 8 | address.bytes[8 + i];
  }
  return key;
}

bool senderLess(const platform::IpAddress& a, const platform::IpAddress& b) {
  return senderKey(a) < senderKey(b);
}

// Sender -> position in a vector of records with a `sender` member: open
// addressing with linear probing, at most half full. Each slot keeps the
// sender's hash, so that probing and growing rarely touch the records.
class AnswerBook::Index {
 public:
  // A position value reserved to mark an empty slot.
  static constexpr std::uint32_t kEmpty = 0xffffffffu;

  explicit Index(std::pmr::memory_resource* memory) : slots_(memory) {}

  template <typename Records>
  std::uint32_t find(const platform::IpAddress& sender, std::uint32_t hash,
                     const Records& records) const {
    // A table never grown has no slots, and size() - 1 would give a meaningless mask.
    if (slots_.empty()) {
      return kEmpty;
    }
    const std::size_t mask = slots_.size() - 1;
    // Slot counts are always powers of two (64, doubled), so the mask wraps the probe. The probe
    // ends because the table is at most half full and always has an empty slot.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const Slot& entry = slots_[slot];
      if (entry.position == kEmpty ||
          (entry.hash == hash && sameSender(records[entry.position].sender, sender))) {
        return entry.position;
      }
    }
  }

  // Adds a sender known to be absent.
  void add(std::uint32_t position, std::uint32_t hash) {
    // For example, with 32 used of 64 slots, adding a 33rd gives 66 > 64 and grows to 128.
    if ((used_ + 1) * 2 > slots_.size()) {
      reserve(used_ + 1);
    }
    place({position, hash});
    ++used_;
  }

  void reserve(std::size_t count) {
    // Doubling from 64 until count fills at most half: reserve(100) gives 256. The table never
    // shrinks.
    std::size_t size = slots_.empty() ? 64 : slots_.size();
    while (count * 2 > size) {
      size *= 2;
    }
    if (size == slots_.size()) {
      return;
    }
    // Entries are re-placed by their stored hash, without reading the records.
    std::pmr::vector<Slot> old(slots_.get_allocator());
    old.swap(slots_);
    slots_.assign(size, Slot{});
    for (const Slot& entry : old) {
      if (entry.position != kEmpty) {
        place(entry);
      }
    }
  }

 private:
  struct Slot {
    std::uint32_t position = kEmpty;
    std::uint32_t hash = 0;
  };

  // No equality check is made, so callers must only add senders already found absent.
  void place(Slot entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = entry.hash & mask;
    while (slots_[slot].position != kEmpty) {
      slot = (slot + 1) & mask;
    }
    slots_[slot] = entry;
  }

  std::pmr::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// A device's hardware address and IPv4 list -> its number.
struct IdentityKey {
  std::string_view mac;
  std::string_view ips;
  bool operator==(const IdentityKey&) const = default;
};
struct IdentityHash {
  std::size_t operator()(const IdentityKey& key) const {
    const std::hash<std::string_view> hash;
    // The hardware address's hash is multiplied before the XOR, so swapping the two fields changes
    // the result.
    return hash(key.ips) ^ (hash(key.mac) * 0x9e3779b97f4a7c15u);
  }
};
class AnswerBook::Identities
    : public std::pmr::unordered_map<IdentityKey, std::uint32_t, IdentityHash> {
 public:
  using unordered_map::unordered_map;
};

// memory_ is declared before the containers and so is set before their initializers use it.
AnswerBook::AnswerBook(BookLimits limits, std::pmr::memory_resource* memory)
    : limits_(limits),
      memory_(memory),
      answers_(memory_),
      malformed_(memory_),
      deviceIndex_(std::make_unique<Index>(memory_)),
      malformedIndex_(std::make_unique<Index>(memory_)),
      identities_(std::make_unique<Identities>(memory_)) {}

AnswerBook::~AnswerBook() {
  for (char* chunk : chunks_) {
    // Chunks come straight from memory_ and are returned with the same size and alignment they
    // were taken with.
    memory_->deallocate(chunk, kChunkSize, 1);
  }
}

void AnswerBook::expect(std::size_t senders) {
  // Capped at the device limit, so a large expectation reserves no more than can ever be kept.
  senders = std::min(senders, limits_.devices);
  answers_.reserve(senders);
  deviceIndex_->reserve(senders);
}

std::string_view AnswerBook::store(std::string_view text) {
  // When the current chunk is too short, a new chunk is started and the old chunk's tail is left
  // unused; chunks never move, so earlier views stay valid.
  if (chunks_.empty() || kChunkSize - chunkUsed_ < text.size()) {
    chunks_.push_back(static_cast<char*>(memory_->allocate(kChunkSize, 1)));
    chunkUsed_ = 0;
  }
  char* at = chunks_.back() + chunkUsed_;
  std::memcpy(at, text.data(), text.size());
  chunkUsed_ += text.size();
  // textBytes_ counts the bytes stored, not the chunk space, and is what the deviceText limit is
  // checked against.
  textBytes_ += text.size();
  return {at, text.size()};
}

Recorded AnswerBook::record(const platform::IpAddress& sender, std::uint32_t round,
                            std::int64_t milliseconds, std::string_view bytes, std::uint32_t link) {
  // seen rises at most once per round: further answers in the same round, or in an earlier one,
  // only return repeat.
  auto countRound = [round](auto& record) {
    if (round > record.lastRound) {
      record.lastRound = round;
      ++record.seen;
    }
    return Recorded::repeat;
  };
  const auto hash = static_cast<std::uint32_t>(hashOf(sender));
  // A known device is only counted, even if this answer is malformed.
  if (const std::uint32_t known = deviceIndex_->find(sender, hash, answers_);
      known != Index::kEmpty) {
    return countRound(answers_[known]);
  }
  // The malformed lookup happens before parsing, so a well-formed answer can mark an earlier
  // malformed entry as superseded.
  const std::uint32_t malformedAt = malformedIndex_->find(sender, hash, malformed_);
  const std::optional<protocol::ReplyView> reply = protocol::parseReplyView(bytes);
  if (!reply) {
    if (malformedAt != Index::kEmpty) {
      return countRound(malformed_[malformedAt]);
    }
    // A new malformed sender beyond the limit is only counted, never stored.
    if (malformed_.size() >= limits_.malformedSenders) {
      ++malformedNotKept_;
      return Recorded::notKept;
    }
    Malformed& entry = malformed_.emplace_back();
    entry.sender = sender;
    entry.shown = text::escapeBytes(bytes.substr(0, kMaxMalformedBytesShown));
    if (bytes.size() > kMaxMalformedBytesShown) {
      entry.shown.append("...");
    }
    entry.milliseconds = milliseconds;
    entry.seen = 1;
    entry.lastRound = round;
    malformedIndex_->add(static_cast<std::uint32_t>(malformed_.size() - 1), hash);
    return Recorded::malformed;
  }
  // Both limits are checked before anything is stored, so a refused answer takes no text space.
  if (answers_.size() >= limits_.devices ||
      textBytes_ + reply->mac.size() + reply->ips.size() > limits_.deviceText) {
    ++devicesNotKept_;
    return Recorded::notKept;
  }
  Answer& answer = answers_.emplace_back();
  answer.sender = sender;
  answer.link = link;
  answer.mac = store(reply->mac);
  answer.ips = store(reply->ips);
  answer.milliseconds = milliseconds;
  answer.seen = 1;
  answer.lastRound = round;
  if (answer.mac.empty()) {
    answer.device = deviceCount_++;
  } else {
    // The key's views point into the chunks, which never move. For example, senders with (M, X),
    // (M, X) and (M, Y) get devices 0, 0 and 1, and deviceCount_ rises only when a new number was
    // inserted.
    answer.device = identities_->try_emplace({answer.mac, answer.ips}, deviceCount_).first->second;
    deviceCount_ += answer.device == deviceCount_ ? 1 : 0;
  }
  // The new answer's position is its index, the last in answers_.
  deviceIndex_->add(static_cast<std::uint32_t>(answers_.size() - 1), hash);
  if (malformedAt != Index::kEmpty) {
    // The malformed entry is kept and still listed, but marked superseded.
    malformed_[malformedAt].superseded = true;
  }
  return Recorded::device;
}

}  // namespace discover
