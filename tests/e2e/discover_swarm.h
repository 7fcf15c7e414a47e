#pragma once

// Fake devices for the discovery client: many IPv6 addresses (2001:db8:1::1
// and up, /128 each, without duplicate address detection) on one interface
// of a namespace, each with a UDP socket bound to it, and one socket that
// receives the requests on port 9981. The test decides what each one answers
// and when, so bursts, junk and conflicting answers are all in its hands.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "platform/file_descriptor.h"

namespace e2e {

class Swarm {
 public:
  // Adds the addresses to `device` in `ns` and opens the sockets.
  Swarm(const Netns& ns, const std::string& device, std::size_t count);
  Swarm(const Swarm&) = delete;
  Swarm& operator=(const Swarm&) = delete;

  std::size_t size() const { return fds_.size(); }
  // The address of member `i`: 2001:db8:1::<i + 1 in hexadecimal>.
  static std::string address(std::size_t i);

  // Receives requests until `count` have come or `timeout` has passed, and
  // calls onRequest with the member each was sent to (another destination is
  // counted but not reported). Returns how many came.
  std::size_t awaitRequests(std::size_t count, std::chrono::milliseconds timeout,
                            const std::function<void(std::size_t member)>& onRequest = {});
  // Where the requests came from (numeric IPv6), once one has.
  const std::string& requester() const { return requester_; }

  // Sends `bytes` from member `i` to port 9982 of the requester.
  void answer(std::size_t i, std::string_view bytes);

 private:
  std::vector<platform::FileDescriptor> fds_;
  platform::FileDescriptor requests_;
  std::string requester_;
};

}  // namespace e2e
