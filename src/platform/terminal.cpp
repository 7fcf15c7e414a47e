/*
 * Takes standard output's width from the terminal itself, or else from COLUMNS, and decides
 * whether colour is allowed; returns nothing when the output is not a terminal.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::optional<Terminal> stdoutTerminal() {
  if (::isatty(STDOUT_FILENO) != 1) {
    return std::nullopt;
  }
  Terminal terminal;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    terminal.columns = size.ws_col;
  } else {
    terminal.columns = columnsFromEnvironment(std::getenv("COLUMNS"));
  }
  terminal.colour = colourAllowed(std::getenv("NO_COLOR"), std::getenv("TERM"));
  return terminal;
}

}  // namespace platform
