#pragma once

// The tables behind errno_text.h: a message for each error number, split
// into the numbers every supported C library defines (errno_text.cpp) and
// those only the system built for has (errno_text_linux.cpp,
// errno_text_windows.cpp).

#include <span>

namespace platform {

struct ErrnoMessage {
  int number;
  const char* text;
};

// The messages of the numbers only this system's C library defines.
std::span<const ErrnoMessage> systemErrnoMessages();

}  // namespace platform
