#include "platform/console.h"

#include <unistd.h>

namespace platform {
namespace {

void writeWhole(int fd, std::string_view message) {
  if (message.empty()) {
    return;
  }
  [[maybe_unused]] ssize_t written = ::write(fd, message.data(), message.size());
}

}  // namespace

void writeStdout(std::string_view message) {
  writeWhole(STDOUT_FILENO, message);
}

void writeStderr(std::string_view message) {
  writeWhole(STDERR_FILENO, message);
}

}  // namespace platform
