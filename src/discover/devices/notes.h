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

#include "discover/asking/targets.h"
#include "discover/devices/device.h"

namespace discover {

// A note names at most this many other devices (by their address, and on
// IPv4 addresses by their hardware address as well), then "and N more"; a
// note on several addresses gives at most this many of them as examples.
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
//   IPv4 192.0.2.9 also claimed by 02:00:00:00:00:20 (192.0.2.20) and 2 more
//   3 of its IPv4 addresses are claimed by other devices too, such as
//     192.0.2.9 by 02:00:00:00:00:20 (192.0.2.20), 198.51.100.1 by ...
//
// (the last on one line). A single contested address is named with its other
// claimants; several are counted, the first in text order given as examples,
// each with its first other claimant. Another device is named by its address
// (Device::address), and where the thing claimed is an IPv4 address by its
// hardware address first, as its address may well be the one claimed. Empty
// hardware addresses and 0.0.0.0 claim nothing. The devices need no notes
// yet; the work arrays come from `memory` and go back to it.
std::vector<Note> conflictNotes(
    std::span<const Device> devices,
    std::pmr::memory_resource* memory = std::pmr::new_delete_resource());

// Why IPv4 cannot reach a device with the IPv4 list `ips` on `links`, where
// it answered from a link-local address and not over IPv4: "no IPv4
// address"; for each link with IPv4 networks none of which holds one of its
// addresses, "only 169.254 IPv4 addresses" (once) when it has no other, else
// "no IPv4 address on eth0's network 192.0.2.0/24" (or "networks ..., ...");
// for a link whose IPv4 addresses are all /32, "no IPv4 network on p1, only
// the address 192.0.2.1/32" (a name as linkNameText shows it). A link
// without IPv4 tells nothing.
std::vector<std::string> reachabilityNotes(std::span<const Ipv4> ips,
                                           std::span<const Interface* const> links);

}  // namespace discover
