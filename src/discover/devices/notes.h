#pragma once

// What looks wrong on the LAN: two devices that claim the same hardware
// address, and IPv4 addresses claimed by more than one device. Answers that
// agree in both the hardware address and the IPv4 list come from one device
// reached by several paths (interfaces, address families), so they are no
// conflict: such answers are one identity.
//
// A device has at most one note of each kind, whatever the number of its
// addresses that others claim: the notes of a run take memory in proportion
// to the devices, not to the claims.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <vector>

#include "discover/hearing/answer_book.h"

namespace discover {

// A note names at most this many other devices (by the first of their
// senders in address order), then "and N more"; a note on several addresses
// gives at most this many of them as examples.
inline constexpr std::size_t kMaxNoteSenders = 3;

struct Note {
  std::uint32_t device = 0;  // position in the span given
  std::string text;
};

// The notes of every device that has any, ordered by device position; a
// device's note about its hardware address comes first, then the one about
// its IPv4 addresses:
//
//   MAC also claimed by 192.0.2.20
//   IPv4 192.0.2.9 also claimed by 192.0.2.20, 192.0.2.21, 192.0.2.22 and 2 more
//   3 of its IPv4 addresses are claimed by other devices too, such as
//     192.0.2.9 by 192.0.2.20, 198.51.100.1 by 192.0.2.20 and 198.51.100.2 by 192.0.2.7
//
// (the last on one line). A single contested address is named with its other
// claimants; several are counted, the first in text order given as examples,
// each with its first other claimant. Empty hardware addresses and 0.0.0.0
// claim nothing. The work arrays come from `memory` and go back to it.
std::vector<Note> conflictNotes(
    std::span<const Device> devices,
    std::pmr::memory_resource* memory = std::pmr::new_delete_resource());

}  // namespace discover
