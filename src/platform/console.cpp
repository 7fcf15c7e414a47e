#include "platform/console.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/stop_signals.h"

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

void endOnBrokenPipe() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &brokenPipe, nullptr);
}

base::Result<Written, int> writeStdoutUnlessStopped(std::string_view message) {
  // A regular file never waits for a reader; anything else takes a piece no
  // larger than PIPE_BUF without blocking once poll has said it has room.
  struct stat target {};
  const bool regularFile = ::fstat(STDOUT_FILENO, &target) == 0 && S_ISREG(target.st_mode);
  const std::size_t piece = regularFile ? message.size() : std::size_t{PIPE_BUF};
  const auto wait = static_cast<int>(kStopCheckInterval.count());
  while (!message.empty()) {
    // Once a stop is requested, only what can be written at once still is.
    const bool stopping = stopRequested();
    pollfd waiting{STDOUT_FILENO, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, stopping ? 0 : wait);
    if (ready < 0 && errno != EINTR) {
      return base::Failed{errno};
    }
    if (ready <= 0) {
      if (stopping) {
        return Written::abandoned;
      }
      continue;
    }
    // Ready may also mean an error (a reader gone, a descriptor not open):
    // the write tells which.
    const ssize_t written = ::write(STDOUT_FILENO, message.data(), std::min(message.size(), piece));
    if (written > 0) {
      message.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0) {
      return base::Failed{EIO};  // nothing taken, nothing said: no progress can be made
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return base::Failed{errno};
    }
  }
  return Written::whole;
}

bool stderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace platform
