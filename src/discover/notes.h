#pragma once

// What looks wrong on the LAN: two devices that claim the same hardware
// address, and one IPv4 address claimed by two devices. Answers that agree in
// both the hardware address and the IPv4 list come from one device reached by
// several paths (interfaces, address families), so they are no conflict.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "discover/answer_book.h"

namespace discover {

// A note names at most this many other devices (by the first of their
// senders in address order), then "and N more".
inline constexpr std::size_t kMaxNoteSenders = 3;

struct Note {
  std::uint32_t device = 0;  // position in the span given
  std::string text;          // "MAC also claimed by 192.0.2.20" or
                             // "IPv4 192.0.2.9 also claimed by 192.0.2.20 and 2 more"
};

// The notes of every device that has any, ordered by device position; a
// device's note about its hardware address comes first, then those about its
// IPv4 addresses in text order. Empty hardware addresses and 0.0.0.0 claim
// nothing.
std::vector<Note> conflictNotes(std::span<const Device> devices);

// Numeric order: IPv4 before IPv6, then the address bytes, then the zone index.
bool senderLess(const platform::IpAddress& a, const platform::IpAddress& b);

}  // namespace discover
