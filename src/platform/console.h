#pragma once

#include <string_view>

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

// Whether standard error is a terminal (someone watching, not a file or pipe).
bool stderrIsTerminal();

}  // namespace platform
