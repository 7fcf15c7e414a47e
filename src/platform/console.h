#pragma once

#include <string_view>

namespace platform {

// Each message is written whole with a single write(2), unbuffered. The result
// is deliberately ignored: a full disk must not stop the service. A reader that
// has gone away still ends the process through the default SIGPIPE action.
void writeStdout(std::string_view message);
void writeStderr(std::string_view message);

}  // namespace platform
