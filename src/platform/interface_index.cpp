#include "platform/interface_index.h"

#include <net/if.h>

namespace platform {

std::optional<std::uint32_t> interfaceIndexNamed(const std::string& name) {
  // The kernel looks the name up among the interfaces' names and their
  // alternative names alike.
  const unsigned index = ::if_nametoindex(name.c_str());
  if (index == 0) {
    return std::nullopt;
  }
  return index;
}

}  // namespace platform
