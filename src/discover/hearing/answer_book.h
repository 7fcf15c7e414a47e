#pragma once

// Every answer of a run, kept by sender: a device's first well-formed answer,
// or else the first malformed one, and in how many rounds each sender
// answered. Malformed answers are kept apart and bounded on their own, so
// they never take the place of a device.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket_address.h"

namespace discover {

// Well-formed answers from new senders beyond this many are not kept.
inline constexpr std::size_t kMaxDevices = 1'000'000;
// Nor beyond this many bytes of hardware addresses and IPv4 lists together,
// so that large answers cannot exhaust memory either. A device costs its text
// and about 300 bytes here, in its identity's entry and in the devices made of
// the answers (device.h), up to 700 more with notes, 4 bytes for each IPv4
// address of its list once read, and while the notes are made 16 more (at
// most twice its text; see notes.h): at both limits about 2 GiB.
inline constexpr std::size_t kMaxDeviceText = std::size_t{256} << 20;
// Malformed answers from new senders beyond this many are not kept.
inline constexpr std::size_t kMaxMalformedSenders = 1024;
// A malformed answer is shown up to this many bytes, then "...".
inline constexpr std::size_t kMaxMalformedBytesShown = 256;

// A sender's first well-formed answer.
struct Answer {
  platform::IpAddress sender;
  std::string_view mac;           // as in the answer; views into the book's text store
  std::string_view ips;           // the IPv4 list as in the answer, comma-separated
  std::int64_t milliseconds = 0;  // from its request to the first answer
  std::uint32_t seen = 0;         // rounds in which the sender answered
  std::uint32_t lastRound = 0;
  std::uint32_t link = 0;  // the interface its first answer came in by; 0: unknown
  // The device it comes from, numbered from 0 in the order devices were
  // first heard: answers with one hardware address and IPv4 list are one
  // device's; an answer without a hardware address is a device of its own.
  std::uint32_t device = 0;
};

struct Malformed {
  platform::IpAddress sender;
  std::string shown;  // the escaped bytes of the first malformed answer
  std::int64_t milliseconds = 0;
  std::uint32_t seen = 0;
  std::uint32_t lastRound = 0;
  bool superseded = false;  // the sender gave a well-formed answer as well
};

enum class Recorded {
  device,     // the first well-formed answer of a sender
  malformed,  // the first malformed answer of a sender without a device
  repeat,     // a further answer of a known sender: counted as seen
  notKept,    // a new sender beyond the limits
};

struct BookLimits {
  std::size_t devices = kMaxDevices;
  std::size_t deviceText = kMaxDeviceText;
  std::size_t malformedSenders = kMaxMalformedSenders;
};

// Everything the book keeps comes from `memory`, which must outlive it.
class AnswerBook {
 public:
  explicit AnswerBook(BookLimits limits = {},
                      std::pmr::memory_resource* memory = std::pmr::new_delete_resource());
  ~AnswerBook();
  AnswerBook(const AnswerBook&) = delete;
  AnswerBook& operator=(const AnswerBook&) = delete;

  // Records an expected answer that `sender` gave `milliseconds` after the
  // request of round `round` (from 1) that caused it, arriving by interface
  // `link` (0: unknown). A well-formed answer makes the sender a device, even
  // after malformed ones; later answers of a sender change nothing but its
  // count of rounds.
  Recorded record(const platform::IpAddress& sender, std::uint32_t round, std::int64_t milliseconds,
                  std::string_view bytes, std::uint32_t link = 0);

  // Makes room for this many senders at once, when about as many are
  // expected, so that growing costs nothing.
  void expect(std::size_t senders);

  // In the order of their first answers.
  std::span<const Answer> answers() const { return answers_; }
  // The devices those answers come from (see Answer::device).
  std::size_t deviceCount() const { return deviceCount_; }
  // Also those of senders that gave a well-formed answer later (superseded).
  std::span<const Malformed> malformed() const { return malformed_; }

  // Answers from new senders that were not kept because a limit was reached.
  std::uint64_t devicesNotKept() const { return devicesNotKept_; }
  std::uint64_t malformedNotKept() const { return malformedNotKept_; }

 private:
  class Index;
  std::string_view store(std::string_view text);

  BookLimits limits_;
  std::pmr::memory_resource* memory_;
  class Identities;
  std::pmr::vector<Answer> answers_;
  std::pmr::vector<Malformed> malformed_;
  std::unique_ptr<Index> deviceIndex_;
  std::unique_ptr<Index> malformedIndex_;
  std::unique_ptr<Identities> identities_;
  std::uint32_t deviceCount_ = 0;
  std::vector<char*> chunks_;  // the text store
  std::size_t chunkUsed_ = 0;
  std::size_t textBytes_ = 0;
  std::uint64_t devicesNotKept_ = 0;
  std::uint64_t malformedNotKept_ = 0;
};

// Whether two addresses name the same sender: the same bytes and zone index.
bool sameSender(const platform::IpAddress& a, const platform::IpAddress& b);

// The order of senders wherever discover sorts them: IPv4 before IPv6, then
// the address bytes, then the zone index. As a key of numbers, which sorts
// many senders much faster than comparing their bytes.
struct SenderKey {
  std::uint8_t length = 0;
  std::uint64_t high = 0;  // the address bytes, big-endian
  std::uint64_t low = 0;
  std::uint32_t scopeId = 0;

  auto operator<=>(const SenderKey&) const = default;
};
SenderKey senderKey(const platform::IpAddress& address);
bool senderLess(const platform::IpAddress& a, const platform::IpAddress& b);

}  // namespace discover
