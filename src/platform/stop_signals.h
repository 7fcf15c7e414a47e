#pragma once

// SIGINT and SIGTERM as a request to stop, for a program that ends in its own
// time (printing what it has, closing what it opened) instead of at once.

namespace platform {

// From now on SIGINT and SIGTERM no longer end the process: either sets the
// flag that stopRequested() reads. The handler is installed without
// SA_RESTART, so a wait in progress (poll, nanosleep) returns early with
// EINTR; a signal that comes just before a wait begins does not shorten it,
// so whoever waits checks the flag at least as often as it must react.
void catchStopSignals();

// Whether SIGINT or SIGTERM came since catchStopSignals().
bool stopRequested();

}  // namespace platform
