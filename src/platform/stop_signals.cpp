/*
 * Catches SIGINT and SIGTERM by recording the signal number in a flag that the other functions
 * read, clear, or poll between slices of sleep.
 */
#include "platform/stop_signals.h"

#include <signal.h>

#include <algorithm>
#include <ctime>

namespace platform {
namespace {

volatile sig_atomic_t stopSignal = 0;

void noteStop(int signal) {
  stopSignal = signal;
}

}  // namespace

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: waits return with EINTR
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() {
  return stopSignal != 0;
}

void forgetStopRequests() {
  stopSignal = 0;
}

void sleepUnlessStopped(std::chrono::nanoseconds duration) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + duration;
  // Sleeps in slices of at most kStopCheckInterval, so a signal that lands before nanosleep starts
  // still ends the wait within one slice; an interrupted slice just loops and rechecks.
  for (Clock::time_point now = Clock::now(); now < until && !stopRequested(); now = Clock::now()) {
    const std::chrono::nanoseconds slice =
        std::min<std::chrono::nanoseconds>(until - now, kStopCheckInterval);
    const timespec wait{static_cast<std::time_t>(slice.count() / 1'000'000'000),
                        static_cast<long>(slice.count() % 1'000'000'000)};
    ::nanosleep(&wait, nullptr);
  }
}

}  // namespace platform
