// Interface names and indexes from the kernel.

#include <net/if.h>
#include <sys/ioctl.h>

#include <cstring>

#include "platform/interface_names.h"

namespace platform {

std::optional<std::uint32_t> interfaceIndexNamed(const std::string& name) {
  // The kernel looks up "name:label" as the interface "name", but no
  // interface's name holds ':', so such a name names none.
  if (name.find(':') != std::string::npos) {
    return std::nullopt;
  }
  const unsigned index = ::if_nametoindex(name.c_str());
  return index == 0 ? std::nullopt : std::optional<std::uint32_t>(index);
}

std::optional<std::string> interfaceNameOf(int anySocket, std::uint32_t index) {
  ifreq request{};
  request.ifr_ifindex = static_cast<int>(index);
  if (::ioctl(anySocket, SIOCGIFNAME, &request) != 0) {
    return std::nullopt;
  }
  return std::string(request.ifr_name, ::strnlen(request.ifr_name, sizeof request.ifr_name));
}

}  // namespace platform
