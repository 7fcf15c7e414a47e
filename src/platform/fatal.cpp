/*
 * Reports an unrecoverable error on standard error with a backtrace, then ends the process.
 */
#include "platform/fatal.h"

#include <execinfo.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"

namespace platform {

void fatalError(std::string_view message) {
  std::string firstLine = "panic: ";
  firstLine.append(message);
  firstLine.append("\n\ncall chain:\n");
  writeStderr(firstLine);

  // At most 64 frames are captured; deeper callers are left out of the report.
  void* frames[64];
  int depth = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  ::_exit(2);
}

}  // namespace platform
