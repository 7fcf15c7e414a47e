#pragma once

// The discovery client run inside a namespace, with its standard output and
// standard error captured. DISCOVER_BIN chooses the executable (default: this
// build's), DISCOVERYD_LAUNCHER a launcher as for the service. Killed when it
// goes out of scope.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {

std::string discoverExecutable();

class DiscoverClient {
 public:
  DiscoverClient(const Netns& ns, const std::vector<std::string>& args);
  ~DiscoverClient();
  DiscoverClient(const DiscoverClient&) = delete;
  DiscoverClient& operator=(const DiscoverClient&) = delete;

  // Reads the output until the process ends and returns its exit status (128
  // plus the signal number when a signal ended it), or nullopt when it is
  // still running after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = 20s);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

}  // namespace e2e
