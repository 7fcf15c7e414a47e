#pragma once

#include <string_view>

namespace platform {

// Each message is written whole, unbuffered, with one write(2) as long as the
// system takes it all; what a short write leaves is written by the next call.
// Errors are deliberately ignored (the rest of that message is dropped): a
// full disk must not stop the service. A reader that has gone away still ends
// the process through the default SIGPIPE action.
void writeAll(int fd, std::string_view message);
void writeStdout(std::string_view message);
void writeStderr(std::string_view message);

// Whether standard error is a terminal (someone watching, not a file or pipe).
bool stderrIsTerminal();

}  // namespace platform
