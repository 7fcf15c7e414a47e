#pragma once

// What a run shows on a terminal while it works and when it is done: a
// progress line on standard error, rewritten in place, and a closing line.
// Neither is written when standard error is not a terminal.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// What the closing line tells.
struct RunDone {
  std::size_t devices = 0;         // that answered
  std::uint64_t hostsAsked = 0;    // hosts of the networks named
  std::vector<std::string> links;  // the links asked, when no host was named
  std::uint32_t rounds = 1;        // made
  std::chrono::milliseconds elapsed{};
};

// The line after the list: "3 devices answered on eth0, wlan0 in 1.5 s", or
// with hosts named "3 devices answered of 254 hosts asked in 4.2 s", and
// " (2 rounds)" when more than one was made. Empty when no device answered
// (that has a line of its own).
std::string doneText(const RunDone& done);

// The progress line of a terminal: shown at most every kRedraw and only when
// its text changed, each time over the one before; clear() removes it before
// other output.
class ProgressLine {
 public:
  static constexpr std::chrono::milliseconds kRedraw{250};

  explicit ProgressLine(bool enabled) : enabled_(enabled) {}

  bool enabled() const { return enabled_; }
  // What the line tells, updated as the run goes on.
  Progress& progress() { return progress_; }
  // Before asking: what the links wait for (see waitingText), shown instead
  // of the progress while it is not empty.
  void setWaiting(std::string waiting) { waiting_ = std::move(waiting); }
  void show(std::chrono::steady_clock::time_point now);
  void clear();

 private:
  bool enabled_;
  Progress progress_;
  std::string waiting_;
  std::size_t shownWidth_ = 0;  // of the line on the terminal, 0 when none is
  std::string shown_;
  std::chrono::steady_clock::time_point lastShown_{};
};

}  // namespace discover
