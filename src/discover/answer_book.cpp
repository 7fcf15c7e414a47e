/*
 * Keeps one record per sender of discovery replies. AnswerBook::record looks the sender up first
 * among devices, then among malformed senders. It then parses the datagram and appends either a
 * Device, whose text lives in fixed chunks, or a Malformed entry, within BookLimits. Two Index
 * tables map a sender to its position in devices_ or malformed_ by hashing the address. Each
 * record's sender must be set before the record is added to its index, because the index reads
 * senders back from the records.
 */
#include "discover/answer_book.h"

#include <cstring>

#include "discover/reply.h"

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
  // Mixes both 8-byte halves of the address array with the scope id and length. Equal senders must
  // hash alike, or find will probe from the wrong slot.
  std::uint64_t h = high * 0x9e3779b97f4a7c15u ^ low * 0xc2b2ae3d27d4eb4fu ^
                    (std::uint64_t{ip.scopeId} << 8 | ip.length);
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9u;
  return h ^ (h >> 32);
}

}  // namespace

bool sameSender(const platform::IpAddress& a, const platform::IpAddress& b) {
  return a.length == b.length && a.scopeId == b.scopeId &&
         std::memcmp(a.bytes.data(), b.bytes.data(), a.length) == 0;
}

// Sender -> position in a vector of records with a `sender` member: open
// addressing with linear probing, at most half full.
class AnswerBook::Index {
 public:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;

  template <typename Record>
  std::uint32_t find(const platform::IpAddress& sender, const std::vector<Record>& records) const {
    if (slots_.empty()) {
      return kEmpty;
    }
    const std::size_t mask = slots_.size() - 1;
    // The probe always ends because add keeps at least half of the slots empty, so an absent
    // sender reaches kEmpty. The mask works because slot counts are powers of two.
    for (std::size_t slot = hashOf(sender) & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t position = slots_[slot];
      if (position == kEmpty || sameSender(records[position].sender, sender)) {
        return position;
      }
    }
  }

  // Adds a sender known to be absent.
  template <typename Record>
  void add(std::uint32_t position, const std::vector<Record>& records) {
    // Grows before the table would pass half full. From 0 slots, the first add grows the table to
    // 64; 64 slots hold 32 senders, and the 33rd add doubles it to 128.
    if ((used_ + 1) * 2 > slots_.size()) {
      grow(records);
    }
    place(position, records);
    ++used_;
  }

 private:
  template <typename Record>
  void place(std::uint32_t position, const std::vector<Record>& records) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hashOf(records[position].sender) & mask;
    while (slots_[slot] != kEmpty) {
      slot = (slot + 1) & mask;
    }
    slots_[slot] = position;
  }

  template <typename Record>
  void grow(const std::vector<Record>& records) {
    // Slots hold positions, not senders, so rehashing reads each sender back from `records` to
    // place it in the larger table.
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, kEmpty);
    for (const std::uint32_t position : old) {
      if (position != kEmpty) {
        place(position, records);
      }
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t used_ = 0;
};

AnswerBook::AnswerBook(BookLimits limits)
    : limits_(limits),
      deviceIndex_(std::make_unique<Index>()),
      malformedIndex_(std::make_unique<Index>()) {}

AnswerBook::~AnswerBook() = default;

std::string_view AnswerBook::store(std::string_view text) {
  // Starts a fresh chunk when the text does not fit in what is left. The rest of the old chunk
  // stays unused, while textBytes_ counts only the bytes actually stored.
  if (chunks_.empty() || kChunkSize - chunkUsed_ < text.size()) {
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
    chunkUsed_ = 0;
  }
  char* at = chunks_.back().get() + chunkUsed_;
  std::memcpy(at, text.data(), text.size());
  chunkUsed_ += text.size();
  textBytes_ += text.size();
  return {at, text.size()};
}

Recorded AnswerBook::record(const platform::IpAddress& sender, std::uint32_t round,
                            std::int64_t milliseconds, std::string_view bytes) {
  // Counts a sender at most once per round: several replies in one round raise `seen` once, and a
  // round not above lastRound changes nothing.
  auto countRound = [round](auto& record) {
    if (round > record.lastRound) {
      record.lastRound = round;
      ++record.seen;
    }
    return Recorded::repeat;
  };
  if (const std::uint32_t known = deviceIndex_->find(sender, devices_); known != Index::kEmpty) {
    return countRound(devices_[known]);
  }
  // Looked up before parsing so that a sender first recorded as malformed can have that entry
  // marked superseded below once it gives a valid reply.
  const std::uint32_t malformedAt = malformedIndex_->find(sender, malformed_);
  const std::optional<ReplyView> reply = parseReplyView(bytes);
  if (!reply) {
    if (malformedAt != Index::kEmpty) {
      return countRound(malformed_[malformedAt]);
    }
    if (malformed_.size() >= limits_.malformedSenders) {
      ++malformedNotKept_;
      return Recorded::notKept;
    }
    Malformed& entry = malformed_.emplace_back();
    entry.sender = sender;
    entry.shown = escapeBytes(bytes.substr(0, kMaxMalformedBytesShown));
    if (bytes.size() > kMaxMalformedBytesShown) {
      entry.shown.append("...");
    }
    entry.milliseconds = milliseconds;
    entry.seen = 1;
    entry.lastRound = round;
    malformedIndex_->add(static_cast<std::uint32_t>(malformed_.size() - 1), malformed_);
    return Recorded::malformed;
  }
  // Both the device count and the total stored text are capped. A reply that would pass either cap
  // is counted as not kept and its sender is not indexed, so later replies from it are parsed
  // again.
  if (devices_.size() >= limits_.devices ||
      textBytes_ + reply->mac.size() + reply->ips.size() > limits_.deviceText) {
    ++devicesNotKept_;
    return Recorded::notKept;
  }
  Device& device = devices_.emplace_back();
  device.sender = sender;
  device.mac = store(reply->mac);
  device.ips = store(reply->ips);
  device.milliseconds = milliseconds;
  device.seen = 1;
  device.lastRound = round;
  // Added only after the fields are set, since the index hashes the sender of devices_.back().
  deviceIndex_->add(static_cast<std::uint32_t>(devices_.size() - 1), devices_);
  if (malformedAt != Index::kEmpty) {
    malformed_[malformedAt].superseded = true;
  }
  return Recorded::device;
}

}  // namespace discover
