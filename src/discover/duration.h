#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace discover {

inline constexpr std::chrono::milliseconds kMaxTimeout = std::chrono::hours(1);

// A decimal number with an optional fraction and an optional unit: "ms",
// "s", or none for seconds ("1.5s", "500ms", "2", "0.25"). The result is
// rounded down to whole milliseconds and must lie between 1 ms and
// kMaxTimeout; anything else (signs, spaces, exponents, other units) gives
// nullopt.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

}  // namespace discover
