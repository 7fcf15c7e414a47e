#include "platform/port_holder.h"

namespace platform {

// Windows could tell the owning process (GetExtendedUdpTable), but naming it
// needs a handle to every such process; the client says only that the port
// is taken there.
PortHolders udpPortHolders(std::uint16_t) {
  return {};
}

}  // namespace platform
