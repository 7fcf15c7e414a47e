#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace discover {

inline constexpr std::chrono::milliseconds kMaxTimeout = std::chrono::hours(1);
// Devices answer 500 ms after a request reaches them. A shorter timeout hears
// nobody, and one of about 500 ms loses answers at random, so a timeout must
// leave room beyond that for the way there and back and the device's work.
inline constexpr std::chrono::milliseconds kShortestTimeout{600};

// A decimal number with an optional fraction and an optional unit: "ms", "s",
// "m", "h", or none for seconds ("1.5s", "750ms", "2", "0.25", "1m", "1h"). The result is
// rounded down to whole milliseconds and must lie between 1 ms and
// kMaxTimeout; anything else (signs, spaces, exponents, other units) gives
// nullopt.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

}  // namespace discover
