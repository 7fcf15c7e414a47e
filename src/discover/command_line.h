#pragma once

// The checks of the option values that the option parser leaves to us.

#include <cstdint>
#include <optional>
#include <string_view>

namespace discover {

// "true" or "false".
std::optional<bool> parseSwitch(std::string_view text);

// A UDP port 1..65535 in plain decimal.
std::optional<std::uint16_t> parsePort(std::string_view text);

}  // namespace discover
