#pragma once

// SIGINT and SIGTERM as a request to stop, for a program that ends in its own
// time (printing what it has, closing what it opened) instead of at once.

#include <chrono>

namespace platform {

// How long a wait may go on before it looks at the stop flag again: the
// longest a stop request can wait for a wait that began just before it.
inline constexpr std::chrono::milliseconds kStopCheckInterval{200};

// From now on SIGINT and SIGTERM no longer end the process: either sets the
// flag that stopRequested() reads. The handler is installed without
// SA_RESTART, so a wait in progress (poll, nanosleep) returns early with
// EINTR; a signal that comes just before a wait begins does not shorten it,
// so whoever waits checks the flag at least as often as it must react.
void catchStopSignals();

// Whether SIGINT or SIGTERM came since catchStopSignals() (or since
// forgetStopRequests()).
bool stopRequested();

// Forgets the requests so far, so that stopRequested() tells only of those
// that come after: for a program that has done what a request asked (stop
// asking, go on to print what it has) and must still heed the next one.
void forgetStopRequests();

// Sleeps for `duration`, or until a stop is requested, whichever comes first.
void sleepUnlessStopped(std::chrono::nanoseconds duration);

}  // namespace platform
