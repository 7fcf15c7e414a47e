#pragma once

#include <string_view>

#include "base/result.h"

namespace platform {

// Each message is written whole, unbuffered, with one write(2) as long as the
// system takes it all; what a short write leaves is written by the next call.
// On a non-blocking descriptor that is full (EAGAIN) the call waits until it
// can take more (poll for POLLOUT) and goes on from where it stopped, so a
// message is never cut and never merged with the next one; an interrupted
// write is made again. Other errors are deliberately ignored (the rest of that
// message is dropped): a full disk must not stop the service. A reader that
// has gone away still ends the process through the default SIGPIPE action,
// also while the call waits.
void writeAll(int fd, std::string_view message);
void writeStdout(std::string_view message);
void writeStderr(std::string_view message);

// Gives SIGPIPE its default action and unblocks it, whatever the parent
// left (a parent such as a service manager or a shell's caller may leave it
// ignored), so that a write to a pipe whose reader has gone ends the
// process, as it does when it is started from a shell.
void endOnBrokenPipe();

// How a write that may be given up ended.
enum class Written {
  whole,      // every byte was written
  abandoned,  // a stop was requested first; the rest of the message is lost
};

// Writes the message whole to standard output, for a program that must know
// when its output is lost and must end when asked even while nobody reads
// it. It waits for room (poll) at most kStopCheckInterval at a time; once a
// stop is requested (see stop_signals.h) it writes on only while there is
// room at once, and gives up at the first wait. To anything but a regular
// file it writes at most PIPE_BUF bytes at a time once there is room, which a
// pipe takes without blocking, so no write holds it up. Interrupted
// and would-block writes are made again. The failure is the errno of a write
// that failed (ENOSPC, EBADF; EPIPE only when SIGPIPE is ignored or blocked,
// since by default it ends the process); what followed is not written.
base::Result<Written, int> writeStdoutUnlessStopped(std::string_view message);

// Whether standard error is a terminal (someone watching, not a file or pipe).
bool stderrIsTerminal();

}  // namespace platform
