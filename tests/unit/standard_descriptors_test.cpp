#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// What a child found wrong, as bits of its exit status.
enum Finding : int {
  kStillClosed = 1,     // a standard descriptor is still closed
  kNotDevNull = 2,      // a closed one was opened on something else
  kOpenOneChanged = 4,  // one that was open now refers to another file
  kDescriptorLeft = 8,  // a descriptor above 2 was left open
  kWritable = 16,       // a write to one that was closed did not fail with EBADF
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// In a child: closes `closed`, calls the function and reports what is wrong.
int findingsAfterClosing(const std::vector<int>& closed) {
  pid_t pid = ::fork();
  if (pid == 0) {
    struct stat devNull {};
    struct stat before[3]{};
    if (::stat("/dev/null", &devNull) != 0) {
      ::_exit(100);
    }
    for (int fd = 0; fd <= 2; ++fd) {
      // The test runner's own streams may be closed too: give them a file.
      if (::fstat(fd, &before[fd]) != 0 && ::open("/dev/zero", O_RDONLY) != fd) {
        ::_exit(101);
      }
      ::fstat(fd, &before[fd]);
    }
    const int firstFree = ::dup(0);
    ::close(firstFree);
    for (int fd : closed) {
      ::close(fd);
    }

    platform::ensureStandardDescriptors();

    int findings = 0;
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat now {};
      bool wasClosed = false;
      for (int c : closed) {
        wasClosed = wasClosed || c == fd;
      }
      if (::fstat(fd, &now) != 0) {
        findings |= kStillClosed;
      } else if (wasClosed && !sameFile(now, devNull)) {
        findings |= kNotDevNull;
      } else if (wasClosed && (::write(fd, "x", 1) != -1 || errno != EBADF)) {
        findings |= kWritable;
      } else if (!wasClosed && !sameFile(now, before[fd])) {
        findings |= kOpenOneChanged;
      }
    }
    const int next = ::dup(0);
    if (next != firstFree) {
      findings |= kDescriptorLeft;
    }
    ::_exit(findings);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// A closed one is opened for reading only: writing to it still fails as on
// a closed descriptor.
TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNullAndNothingElseIsLeftOpen) {
  const std::vector<std::vector<int>> cases = {{}, {0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    std::string name = "closed:";
    for (int fd : closed) {
      name += " " + std::to_string(fd);
    }
    SCOPED_TRACE(name);
    EXPECT_EQ(findingsAfterClosing(closed), 0)
        << "1 still closed, 2 not /dev/null, 4 an open one changed, 8 a descriptor left open, "
           "16 a closed one takes writes";
  }
}

}  // namespace
