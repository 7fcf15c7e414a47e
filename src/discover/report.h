#pragma once

// The answers collected in one run and the two ways of printing them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket_address.h"
#include "protocol/discovery.h"

namespace discover {

// Senders beyond this many are ignored, so a flood cannot exhaust memory.
inline constexpr std::size_t kMaxAnswers = 1024;
// A malformed answer is shown up to this many bytes, then "...".
inline constexpr std::size_t kMaxMalformedBytesShown = 256;

struct Answer {
  platform::IpAddress sender;
  std::int64_t milliseconds = 0;                // from the first request to the arrival
  std::optional<protocol::DeviceReply> device;  // absent when the answer is malformed
  std::string malformed;                        // the escaped bytes of a malformed answer
};

// An answer from `sender` with the received bytes, parsed or else escaped.
Answer makeAnswer(const platform::IpAddress& sender, std::int64_t milliseconds,
                  std::string_view bytes);

// Appends the answer unless its sender (address and zone) has answered
// already or kMaxAnswers are held; the first answer of a sender is kept.
// Returns whether it was appended.
bool recordAnswer(std::vector<Answer>& answers, Answer answer);

// Numeric order: IPv4 before IPv6, then the address bytes, then the zone index.
bool senderLess(const platform::IpAddress& a, const platform::IpAddress& b);
void sortBySender(std::vector<Answer>& answers);

// True when at least one answer is well-formed.
bool anyDevice(std::span<const Answer> answers);

// A header line and one line per answer, columns ADDRESS, MAC, IPV4 and MS
// padded to the widest cell and separated by two spaces; the address as
// escapeBytes writes it (only an interface name in its zone can need that),
// an empty mac or address list is "-", a malformed answer has "malformed" and
// its escaped bytes in double quotes. Empty text for no answers.
std::string formatTable(std::span<const Answer> answers);

// One JSON array, one object per line:
// {"address":"...","mac":"...","ips":["..."],"ms":N}, or for a malformed
// answer {"address":"...","malformed":"<escaped bytes>","ms":N}.
std::string formatJson(std::span<const Answer> answers);

// The bytes as printable ASCII: characters 0x20..0x7e are kept except '\' and
// '"'; those two and every other byte become \xNN (lower-case hex), so the
// text is unambiguous and can stand between double quotes.
std::string escapeBytes(std::string_view bytes);

// A JSON string literal: '"', '\' and control characters escaped, and bytes
// above 0x7e written as \u00NN so the output is always ASCII.
std::string jsonString(std::string_view text);

}  // namespace discover
