#pragma once

// Waiting: for a datagram with a deadline, and for a fixed time.

#include <chrono>

#include "base/result.h"
#include "platform/udp.h"

namespace platform {

enum class Readiness {
  kReadable,  // a datagram (or an error) waits: receiving will not block
  kTimedOut,  // the time passed first
};

// Waits until the listener has a datagram to read or `timeout` has passed.
// The wait is not restarted after a signal: EINTR is a failure like any
// other, with the step "poll".
base::Result<Readiness, SocketFailure> waitForDatagram(const Listener& listener,
                                                       std::chrono::milliseconds timeout);

// Sleeps for the whole duration, resuming after a signal interrupts the
// sleep.
void sleepFully(std::chrono::nanoseconds duration);

}  // namespace platform
