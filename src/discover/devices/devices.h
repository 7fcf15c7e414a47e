#pragma once

// One row per device. A device asked over IPv4 and IPv6, or on several
// links, answers from several senders; answers that agree in the hardware
// address and the IPv4 list are one device, whatever address and link they
// came from. Its row shows the address to use (the first of its senders in
// address order: an IPv4 address, else a global IPv6 address, else the
// link-local one with its zone), the interfaces it was seen on, and notes on
// what keeps IPv4 from reaching it.

#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discover/asking/targets.h"
#include "discover/devices/notes.h"
#include "discover/views/columns.h"

namespace discover {

// Folds the rows of each device into its first one. The rows must be in
// sender order (reportRows); rows without a hardware address stay as they
// are (nothing tells two such devices apart), as do malformed ones. Each row
// kept gets the interfaces its senders answered by (`via`, by the names in
// `interfaces`), every sender (`paths`, for several) and, besides its own
// notes, those of reachabilityNotes. What the rows now point to is this
// object's and the interfaces' (their names): both must outlive them.
class DeviceRows {
 public:
  DeviceRows(std::pmr::vector<ReportRow>& rows, std::span<const Interface> interfaces,
             std::pmr::memory_resource* memory = std::pmr::new_delete_resource());

 private:
  std::pmr::vector<const Device*> paths_;
  std::pmr::vector<std::string_view> via_;  // names in `interfaces`
  std::pmr::vector<Note> notes_;
};

// Why IPv4 cannot reach a device with the IPv4 list `ips` (as in an answer)
// on `links`, where it answered from a link-local address and not over IPv4:
// "no IPv4 address"; for each link with IPv4 networks none of which holds one of its addresses,
// "only 169.254 IPv4 addresses" (once) when it has no other, else "no IPv4
// address on eth0's network 192.0.2.0/24" (or "networks ..., ..."); for a
// link whose IPv4 addresses are all /32, "no IPv4 network on p1, only the
// address 192.0.2.1/32" (a name as linkNameText shows it). A link without
// IPv4 tells nothing.
std::vector<std::string> reachabilityNotes(std::string_view ips,
                                           std::span<const Interface* const> links);

}  // namespace discover
