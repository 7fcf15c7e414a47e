// Standard output's console on Windows: its window's width and whether it
// interprets escape sequences. A file or a pipe is no terminal.

#include <cstdlib>

#include "platform/terminal.h"
#include "platform/windows_system.h"

namespace platform {

std::optional<Terminal> stdoutTerminal() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetConsoleMode(handle, &mode) == 0) {
    return std::nullopt;
  }
  Terminal terminal;
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  const long window = GetConsoleScreenBufferInfo(handle, &screen) != 0
                          ? long{screen.srWindow.Right} - long{screen.srWindow.Left} + 1
                          : 0;
  // The last column is left free: a console moves to the next line as soon
  // as it is written, so a full line would be followed by an empty one.
  terminal.columns = window > 1 ? static_cast<std::size_t>(window - 1)
                                : columnsFromEnvironment(std::getenv("COLUMNS"));
  // Windows has no TERM: the console's own mode tells whether it reads
  // escape sequences; it is asked to once, and a console that refuses
  // (before Windows 10) gets no colour.
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && *noColor != '\0') {
    return terminal;
  }
  terminal.colour = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  return terminal;
}

}  // namespace platform
