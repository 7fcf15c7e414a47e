#pragma once

// One discovery run: listen for answers, ask in one or more rounds, collect
// for a bounded time after each and print what came back.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "discover/asking/network.h"
#include "discover/asking/targets.h"
#include "discover/devices/watch.h"
#include "discover/views/formats.h"
#include "protocol/discovery.h"

namespace discover {

// The receive buffer asked for by default: room for the answer bursts of
// some ten thousand devices.
inline constexpr std::int64_t kDefaultBufferBytes = std::int64_t{8} << 20;

// The port of the targets in the prometheus form by default: the one the
// Prometheus node exporter listens on.
inline constexpr std::uint16_t kDefaultTargetPort = 9100;

struct Options {
  std::uint16_t port = protocol::kServicePort;  // where the devices listen
  std::chrono::milliseconds timeout{1500};
  Format format = Format::table;
  // Where the list goes instead of standard output, replaced whole
  // (platform::replaceFile); under a watch, after every round that changed
  // something. Empty: standard output.
  std::string output;
  std::uint16_t targetPort = kDefaultTargetPort;  // of the prometheus targets
  std::vector<Network> networks;        // hosts are networks of one; empty: ask every link
  Families families;                    // the families the links are asked over
  std::vector<std::string> interfaces;  // the links to ask; empty: all
  std::uint32_t rounds = 1;
  std::uint32_t rate = 2000;  // requests per second to hosts and networks
  std::int64_t bufferBytes = kDefaultBufferBytes;
  bool watch = false;
  std::chrono::milliseconds interval{10'000};   // between the starts of watch rounds
  std::uint32_t goneAfter = kDefaultGoneAfter;  // watch rounds without an answer
};

// Listens on UDP port 9982 (dual-stack where the host allows) with a large
// receive buffer, and in each round sends the request to every host address
// of the networks (paced at options.rate), or else on every link (see
// planRequests), then collects answers for the timeout. When the system dropped datagrams in the
// last round it asks again, at most kMaxExtraRounds times. Prints the list on standard output, and
// what was left out, lost or failed on standard error. Returns the exit status (see exitStatus).
int runDiscovery(const Options& options);

// Asks as runDiscovery does, in a round every options.interval (or every
// timeout, when that is longer), until SIGINT or SIGTERM, and prints on
// standard output what changed after each round: devices that appeared,
// changed or have gone (see discover/watch.h), one line each, written as it
// happens. What was lost or failed goes to standard error as in a plain run.
// With options.output, the devices followed are written to that file in
// options.format after the first round and after each round with events.
// Returns 0 when stopped by a signal, kNoDevice when it cannot listen or
// receive.
int runWatch(const Options& options);

}  // namespace discover
