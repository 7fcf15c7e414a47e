#pragma once

// The service loop: one socket; every datagram logged in arrival order and
// every discovery request answered, the datagrams taken in batches of what is
// queued.

#include <cstdint>

namespace service {

// The port the service listens on; set at most once, at start-up.
extern std::int64_t listerPort;

// Opens the listening socket on listerPort, prints the banner and then logs
// every datagram and answers every discovery request, without end. Returns
// only when the socket cannot be opened, after printing why. A port outside
// the UDP range fails like a refused bind.
void serve();

}  // namespace service
