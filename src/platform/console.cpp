#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Waits until `fd` can take more bytes: a non-blocking pipe whose reader is
// behind. Also returns when the pipe has lost its reader (POLLERR), so that
// the next write raises SIGPIPE; false when the wait itself fails.
bool waitUntilWritable(int fd) {
  pollfd waiting{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&waiting, 1, -1);
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
}

}  // namespace

void writeAll(int fd, std::string_view message) {
  while (!message.empty()) {
    const ssize_t written = ::write(fd, message.data(), message.size());
    if (written > 0) {
      message.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitUntilWritable(fd)) {
        return;
      }
    } else {
      return;
    }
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
