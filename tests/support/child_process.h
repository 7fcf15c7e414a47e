#pragma once

// A program started by a test, with its output captured. The service fixture,
// the client fixture and every command a test runs (ip, strace -V) start their
// programs through this one helper.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_descriptor.h"

namespace support {

class Netns;

using Clock = std::chrono::steady_clock;

// What to start and where.
struct ChildOptions {
  // The program and its arguments; a program name without a slash is looked
  // up in PATH (before fork).
  std::vector<std::string> argv = {};
  // When set, the program runs inside this network namespace.
  const Netns* netns = nullptr;
  // When set, standard output goes to this file (created, or truncated when
  // it is a regular file) instead of the pipe that out() reads.
  std::string stdoutPath = {};
  // When set, the pipe that out() reads is non-blocking on the program's side
  // (O_NONBLOCK on its writing end), as some parents hand it over.
  bool nonBlockingStdout = false;
  // A process group of its own, so that the program and whatever it starts
  // (a wrapper such as strace and its tracee) are killed together.
  bool ownProcessGroup = false;
  // NAME=value entries added to the environment, each replacing a variable of
  // the same name.
  std::vector<std::string> environment = {};
  // Descriptors the program starts without (e.g. 0 and 1 for a start with
  // standard input and output closed).
  std::vector<int> closedDescriptors = {};
  // The program starts with SIGPIPE ignored, as some parents leave it.
  bool brokenPipeIgnored = false;
};

// The started program. It begins with SIGPIPE at its default action (whatever
// the test runner ignores) unless asked otherwise, is killed should the test process die first, and
// is killed (with its group, when it has one) and reaped when the object goes
// out of scope. Standard error always goes to a pipe that err() reads.
class ChildProcess {
 public:
  // Throws when the program cannot be started; an exec failure shows as exit
  // status 127, a namespace that cannot be joined as 126.
  explicit ChildProcess(const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until standard output contains `text` (or nothing more can come, or
  // the time runs out); returns whether it does.
  bool waitForStdout(std::string_view text, std::chrono::milliseconds timeout);
  // Waits until standard output holds at least `length` bytes.
  bool waitForStdoutLength(std::size_t length, std::chrono::milliseconds timeout);
  // Waits for the program to end and returns its exit status (128 plus the
  // signal number when a signal ended it), or nullopt when it is still running
  // after `timeout`. Once it has ended, what it wrote is read to the end.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // Reads whatever output is available for up to `settle`, or until both
  // pipes are closed.
  void drain(std::chrono::milliseconds settle);
  // Kills what still runs (the whole group, when it has one), reaps it and
  // reads what remains in the pipes for up to `settle`.
  void kill(std::chrono::milliseconds settle);
  // Closes the reading end of the standard output pipe, so that the program's
  // next write to standard output meets a pipe without a reader.
  void closeStdoutReader();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }
  // The largest resident set the program had, in KiB, once it has ended
  // (the kernel's count for the process that was started, as wait4 gives it).
  std::optional<long> peakResidentKiB() const { return peakResidentKiB_; }

 private:
  // Reads what arrives until the deadline; false when nothing more can be read.
  bool pump(Clock::time_point deadline);
  void reap(bool block);

  pid_t pid_ = -1;
  bool ownProcessGroup_ = false;
  bool killed_ = false;
  platform::FileDescriptor outPipe_;
  platform::FileDescriptor errPipe_;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
  std::optional<long> peakResidentKiB_;
};

// Runs a command to completion, its output discarded, and returns its exit
// status; -1 when it could not be started or did not end within `timeout`
// (it is killed then).
int run(const std::vector<std::string>& argv,
        std::chrono::milliseconds timeout = std::chrono::minutes(2));

// Runs a command to completion and returns what it printed on standard
// output; throws when it fails or does not end within `timeout`.
std::string output(const std::vector<std::string>& argv,
                   std::chrono::milliseconds timeout = std::chrono::minutes(2));

}  // namespace support
