/*
 * Waits by POSIX calls: poll on the listener's descriptor for a bounded time, and nanosleep for a
 * fixed duration that resumes after signals. The two functions share no state.
 */
#include "platform/wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>

namespace platform {

base::Result<Readiness, SocketFailure> waitForDatagram(const Listener& listener,
                                                       std::chrono::milliseconds timeout) {
  // poll takes an int, so the wait is capped at INT_MAX ms. A negative timeout becomes 0, which
  // polls once, because poll with a negative timeout would wait forever.
  const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
  pollfd waiting{listener.socket.get(), POLLIN, 0};
  const int ready = ::poll(&waiting, 1, static_cast<int>(milliseconds));
  if (ready < 0) {
    return base::Failed{SocketFailure{"read", "poll", errno, listener.local, std::nullopt}};
  }
  return ready == 0 ? Readiness::kTimedOut : Readiness::kReadable;
}

void sleepFully(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  // Splits the duration into whole seconds and the nanoseconds left, e.g. 1.5 s gives {1,
  // 500000000}.
  timespec remaining{static_cast<std::time_t>(seconds.count()),
                     static_cast<long>((duration - seconds).count())};
  // nanosleep writes the unslept time back into `remaining`, so a retry after EINTR sleeps only
  // the rest. Any other error ends the loop.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
