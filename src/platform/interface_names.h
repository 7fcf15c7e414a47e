#pragma once

// Interfaces as the zones of IPv6 addresses name them: by index (an index by
// name is in interface_index.h). The lookup is the system's
// (interface_names_linux.cpp with the kernel's names, interfaces_windows.cpp
// with the adapters' FriendlyNames); how a zone is named from it is the same
// on both.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/socket_address.h"

namespace platform {

// The name of the interface with `index`; nullopt when it cannot be had.
// `anySocket`: any open socket, which the system may use for the lookup.
std::optional<std::string> interfaceNameOf(int anySocket, std::uint32_t index);

// Names the zone of an IPv6 address with a scope id after its interface,
// when the name can be had and fits a zone name; the index alone is kept
// otherwise.
inline void nameZone(int anySocket, IpAddress& ip) {
  if (ip.isV4() || ip.scopeId == 0) {
    return;
  }
  if (const auto name = interfaceNameOf(anySocket, ip.scopeId)) {
    nameZoneIfItFits(ip, *name);
  }
}

// Names zones like nameZone, remembering the last interface looked up, so
// that a batch of link-local senders on one link costs one lookup.
struct ZoneNames {
  void name(int anySocket, IpAddress& ip) {
    if (ip.isV4() || ip.scopeId == 0) {
      return;
    }
    if (index != ip.scopeId) {
      nameZone(anySocket, ip);
      index = ip.scopeId;
      last = ip.zoneName;
    } else {
      ip.zoneName = last;
    }
  }

  std::uint32_t index = 0;  // none yet: no zone has index 0
  std::array<char, 16> last{};
};

}  // namespace platform
