#pragma once

// What standard output is when it is a terminal: how wide, and whether it
// takes colour.

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

namespace platform {

struct Terminal {
  std::size_t columns = 80;
  bool colour = false;
};

// The terminal standard output is, or nullopt when it is none (a file, a
// pipe, a closed descriptor): output that is not read on a terminal is
// never fitted nor coloured.
//
// The width is the terminal's own (TIOCGWINSZ; on Windows the console
// window's, less one column, as a console that is not told otherwise moves
// to the next line as soon as the last column is written). When the terminal
// does not know its size (0 columns, as a serial line or a pseudo-terminal
// nobody sized), COLUMNS is used when it is a number from 1 to 10000, else 80.
//
// Colour is taken when NO_COLOR is unset or empty and, on Linux and the
// BSDs, TERM is set and is not "dumb"; on Windows when the console
// interprets escape sequences (ENABLE_VIRTUAL_TERMINAL_PROCESSING, which is
// asked for once and left as the console had it when it refuses).
std::optional<Terminal> stdoutTerminal();

// The pure parts of the above, from the environment's values (null when
// unset): the width to use when the terminal tells none, and whether the
// environment lets colour be used.
inline std::size_t columnsFromEnvironment(const char* columns) {
  constexpr std::size_t kDefault = 80;
  constexpr std::size_t kLargest = 10000;
  if (columns == nullptr || *columns == '\0' || std::strlen(columns) > 5) {
    return kDefault;
  }
  std::size_t value = 0;
  for (const char* at = columns; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') {
      return kDefault;
    }
    value = value * 10 + static_cast<std::size_t>(*at - '0');
  }
  return value >= 1 && value <= kLargest ? value : kDefault;
}

// NO_COLOR with any value but the empty one turns colour off (no-color.org);
// a terminal that says it is dumb takes no escape sequences.
inline bool colourAllowed(const char* noColor, const char* term) {
  if (noColor != nullptr && *noColor != '\0') {
    return false;
  }
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

}  // namespace platform
