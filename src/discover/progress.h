#pragma once

// What a run shows on a terminal while it works and when it is done: a
// progress line on standard error, rewritten in place, and a closing line.
// Neither is written when standard error is not a terminal.

#include <chrono>
#include <cstdint>
#include <string>

namespace discover {

// Where a run stands.
struct Progress {
  std::uint32_t round = 1;
  std::uint32_t rounds = 1;  // planned so far
  std::uint64_t sent = 0;    // requests of this round sent
  std::uint64_t total = 0;   // requests of this round
  std::size_t devices = 0;   // senders with a well-formed answer so far
};

// "requests sent: 1234 of 65534, devices: 12", after "round 2 of 3: " when
// more than one round is planned.
std::string progressText(const Progress& progress);

// The line after the list: "3 devices answered in 1.5 s", or with hosts named
// "3 devices answered of 254 hosts asked in 4.2 s", and " (2 rounds)" when
// more than one was made. Empty when no device answered (that has a line of
// its own).
std::string doneText(std::size_t devices, std::uint64_t hostsAsked, std::uint32_t rounds,
                     std::chrono::milliseconds elapsed);

// The progress line of a terminal: shown at most every kRedraw and only when
// its text changed, each time over the one before; clear() removes it before
// other output.
class ProgressLine {
 public:
  static constexpr std::chrono::milliseconds kRedraw{250};

  explicit ProgressLine(bool enabled) : enabled_(enabled) {}

  bool enabled() const { return enabled_; }
  void show(const Progress& progress, std::chrono::steady_clock::time_point now);
  void clear();

 private:
  bool enabled_;
  std::size_t shownWidth_ = 0;  // of the line on the terminal, 0 when none is
  std::string shown_;
  std::chrono::steady_clock::time_point lastShown_{};
};

}  // namespace discover
