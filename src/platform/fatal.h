#pragma once

#include <string_view>

namespace platform {

// Ends the process with exit status 2 after writing "panic: <message>\n" and a
// report of the failing call chain to standard error. Nothing reaches standard
// output.
[[noreturn]] void fatalError(std::string_view message);

}  // namespace platform
