#include "platform/console.h"

#include <unistd.h>

namespace platform {

void writeAll(int fd, std::string_view message) {
  while (!message.empty()) {
    ssize_t written = ::write(fd, message.data(), message.size());
    if (written <= 0) {
      return;
    }
    message.remove_prefix(static_cast<std::size_t>(written));
  }
}

void writeStdout(std::string_view message) {
  writeAll(STDOUT_FILENO, message);
}

void writeStderr(std::string_view message) {
  writeAll(STDERR_FILENO, message);
}

bool stderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace platform
