#pragma once

// The discovery client run inside a namespace, with its standard output and
// standard error captured. DISCOVER_BIN chooses the executable (default: this
// build's), DISCOVERYD_LAUNCHER a launcher as for the service. Killed when it
// goes out of scope.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "support/child_process.h"

namespace e2e {

// How the client is started, beyond its arguments: standard output to a file
// (`stdoutPath`, e.g. /dev/full, or a FIFO) instead of the pipe out() reads,
// descriptors it starts without, SIGPIPE ignored by its parent, commands put
// before the executable (`wrapper`, e.g. setpriv and its options).
struct DiscoverStart {
  std::string stdoutPath = {};
  std::vector<int> closed = {};
  bool brokenPipeIgnored = false;
  std::vector<std::string> wrapper = {};
  // NAME=value entries added to its environment.
  std::vector<std::string> environment = {};
};

class DiscoverClient {
 public:
  DiscoverClient(const Netns& ns, const std::vector<std::string>& args,
                 const DiscoverStart& start = {});

  // Reads the output until the process ends and returns its exit status (128
  // plus the signal number when a signal ended it), or nullopt when it is
  // still running after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = 20s) {
    return process_.waitForExit(timeout);
  }

  // Waits until standard output contains `text` (or the process ends, or the
  // time runs out); returns whether it does.
  bool waitForStdout(std::string_view text, std::chrono::milliseconds timeout) {
    return process_.waitForStdout(text, timeout);
  }
  // Waits until standard output holds at least `length` bytes.
  bool waitForStdoutLength(std::size_t length, std::chrono::milliseconds timeout) {
    return process_.waitForStdoutLength(length, timeout);
  }
  // Closes the reading end of the standard output pipe: the client's next
  // write to standard output meets a pipe without a reader.
  void closeStdoutReader() { process_.closeStdoutReader(); }

  const std::string& out() const { return process_.out(); }
  // Standard error; under a launcher without the one line that says the
  // emulator cannot count the kernel's drops (see discover_client.cpp).
  std::string err() const;
  pid_t pid() const { return process_.pid(); }
  std::optional<long> peakResidentKiB() const { return process_.peakResidentKiB(); }

 private:
  support::ChildProcess process_;
};

}  // namespace e2e
