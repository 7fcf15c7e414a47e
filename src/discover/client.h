#pragma once

// One discovery run: listen for answers, send the requests, collect for a
// bounded time and print what came back.

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/socket_address.h"
#include "protocol/discovery.h"

namespace discover {

struct Options {
  std::uint16_t port = protocol::kServicePort;  // where the devices listen
  std::chrono::milliseconds timeout{1500};
  bool json = false;
  std::vector<platform::IpAddress> hosts;  // empty: broadcast on every interface
};

// Listens on UDP port 9982 (dual-stack where the host allows), sends the
// request to the hosts or else to every interface's broadcast address and
// 255.255.255.255, collects answers until the timeout and prints them on
// standard output; failures go to standard error. Returns the exit status: 0
// when a device gave a well-formed answer, 1 otherwise.
int runDiscovery(const Options& options);

}  // namespace discover
