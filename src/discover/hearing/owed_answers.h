#pragma once

// A device answers one request every half second. One that hears several
// requests of a round (a broadcast for each of several networks of a link,
// the requests of several links, both families) sends its answers one after
// another, the last of n some n half seconds after the requests, which can
// be well past the timeout. OwedAnswers tells how long to go on listening
// for them: while answers keep coming from a device that has given fewer
// than it can owe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace discover {

// The next answer of a device comes half a second after the one before,
// plus the time it takes to make it (some milliseconds, more on a busy
// device); it is awaited this long.
inline constexpr std::chrono::milliseconds kNextAnswer{700};

class OwedAnswers {
 public:
  using Clock = std::chrono::steady_clock;

  // A round begins in which one device can hear up to `requestsPerDevice`
  // requests.
  void start(std::uint64_t requestsPerDevice);

  // An answer came at `at`. Answers are told apart by their text: one
  // device gives the same whatever request it answers (and two devices
  // that give the same text are taken for one, which only waits less).
  void heard(std::string_view answer, Clock::time_point at);

  // Until when the answers still owed are awaited: kNextAnswer after the
  // latest answer of a device that had given fewer than it can owe;
  // nullopt when no such answer came.
  std::optional<Clock::time_point> awaitedUntil() const;

  // The latest that awaitedUntil can be in a round whose requests were
  // answered by `roundEnd` once: time for every answer a device can owe.
  Clock::time_point latest(Clock::time_point roundEnd) const;

 private:
  std::uint64_t requestsPerDevice_ = 0;
  std::unordered_map<std::size_t, std::uint64_t> counts_;  // by the hash of the text
  std::optional<Clock::time_point> latestOwing_;
};

}  // namespace discover
