// Interface names from the kernel.

#include <net/if.h>
#include <sys/ioctl.h>

#include <cstring>

#include "platform/interface_names.h"

namespace platform {

std::optional<std::string> interfaceNameOf(int anySocket, std::uint32_t index) {
  ifreq request{};
  request.ifr_ifindex = static_cast<int>(index);
  // Fails, so nullopt, when no interface has that index or the socket cannot be used for the
  // lookup.
  if (::ioctl(anySocket, SIOCGIFNAME, &request) != 0) {
    return std::nullopt;
  }
  // strnlen stops at the array's end, so a name that fills the array with no NUL still ends there.
  return std::string(request.ifr_name, ::strnlen(request.ifr_name, sizeof request.ifr_name));
}

}  // namespace platform
