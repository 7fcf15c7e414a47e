#include "platform/interface_index.h"

namespace platform {

// Windows names an interface by its adapter name alone, which the interface
// list already holds: there is no other name to look up.
std::optional<std::uint32_t> interfaceIndexNamed(const std::string&) {
  return std::nullopt;
}

}  // namespace platform
