#pragma once

// Finding an interface by any of its names.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The index of the interface that the kernel knows by `name`: its name or,
// on Linux, one of its alternative names (ip link property add ... altname).
// Nullopt when no interface has that name; on Windows, which gives
// interfaces no second names, always nullopt.
std::optional<std::uint32_t> interfaceIndexNamed(const std::string& name);

}  // namespace platform
