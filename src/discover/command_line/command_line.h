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

// A whole number 1..max in plain decimal.
std::optional<std::uint32_t> parseCount(std::string_view text, std::uint32_t max);

// Receive buffer sizes that -buffer takes.
inline constexpr std::int64_t kMinBufferBytes = 4096;
inline constexpr std::int64_t kMaxBufferBytes = std::int64_t{1} << 30;

// A size in bytes: plain decimal, or decimal with the unit KiB or MiB ("8MiB",
// "512KiB"), from kMinBufferBytes to kMaxBufferBytes.
std::optional<std::int64_t> parseBufferSize(std::string_view text);

}  // namespace discover
