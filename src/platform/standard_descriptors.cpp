#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

void ensureStandardDescriptors() {
  // open() returns the lowest free descriptor: once it is 3 or more, 0 to 2
  // are all open, and that last one is not needed.
  for (;;) {
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0) {
      return;
    }
    if (fd > STDERR_FILENO) {
      ::close(fd);
      return;
    }
  }
}

}  // namespace platform
