#pragma once

// One round of asking, as a plain run makes it and each round of a watch:
// the links planned, the requests sent, the answers heard, and the devices
// they come from.

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"
#include "discover/asking/on_link.h"
#include "discover/asking/round_sender.h"
#include "discover/asking/targets.h"
#include "discover/client.h"
#include "discover/devices/device.h"
#include "discover/hearing/answer_book.h"
#include "discover/hearing/collector.h"
#include "discover/hearing/request_log.h"
#include "discover/views/progress.h"
#include "platform/large_blocks.h"

namespace discover {

// The hosts of the networks named.
std::uint64_t hostsOf(const Options& options);

// What a run, or a round of a watch, collects into and asks with: its
// memory (given back when it goes), its requests, its answers, their reader
// and the requests' sender.
struct Collection {
  Collection(const Options& options, const Listening& listening, std::span<const LinkRequest> links,
             std::vector<OnLinkAsk> asks, ProgressLine& line)
      : log(options.networks),
        book({}, &memory),
        collector(listening.listener, *listening.batch, log, book, links, line),
        sender(options.port, options.rate, log, collector, std::move(asks)) {
    book.expect(hostsOf(options));
  }

  // Everything that grows with the number of devices lives in large blocks.
  platform::LargeBlockResource memory;
  RequestLog log;
  AnswerBook book;
  Collector collector;
  RoundSender sender;
};

// What asking in rounds came to.
struct Asked {
  std::uint32_t rounds = 0;     // made, those asked again after losses included
  std::uint64_t lastDrops = 0;  // datagrams the system dropped in the last one
  bool sentNone = false;        // the first round could send no request
  bool stopped = false;         // a stop was requested before the last ended
};

// Asks options.rounds times, collecting answers for the timeout after each,
// and again, at most kMaxExtraRounds times, while the last round lost
// datagrams, which each such round says on standard error (numbered after
// `roundsBefore`). Stops early when no request of the first round went out
// or a stop is requested.
Asked askInRounds(const Options& options, const platform::ReceiveBuffer& buffer,
                  std::span<const LinkRequest> links, RoundSender& sender, Collector& collector,
                  std::uint32_t roundsBefore);

// What a round asks.
struct RoundPlan {
  // The host's interfaces: they name the links that answers come by and tell
  // what keeps IPv4 from a device; without hosts named they are what is
  // asked. Empty when they are not needed and cannot be read.
  std::vector<Interface> interfaces;
  RequestPlan plan;
  bool askLinks = false;  // no host named: the links are asked
  bool planned = false;   // false: the round asks nobody

  std::span<const LinkRequest> links() const {
    return askLinks ? std::span<const LinkRequest>(plan.links) : std::span<const LinkRequest>();
  }
};

// Reads the interfaces and plans a round, waiting for links that are not
// ready yet when `line` is given (a plain run); or the exit status after
// complaining (see linkPlanFor; kNoDevice as well when the interfaces that
// are needed cannot be read).
base::Result<RoundPlan, int> planRound(const Options& options, ProgressLine* line);

// What a round heard, for as long as it is looked at.
struct RoundHeard {
  const Asked& asked;
  const Collector& collector;
  const AnswerBook& book;
  const RoundDevices& devices;
  std::pmr::memory_resource* memory;  // of the round, for what views make of it
};

// Asks as planned (askInRounds, its rounds numbered after `roundsBefore`;
// nothing when the plan asks nobody), makes the devices of what came back
// and hands them to `take`. What the round collected is given back after.
void askRound(const Options& options, const Listening& listening, const RoundPlan& plan,
              ProgressLine& line, std::uint32_t roundsBefore,
              const std::function<void(const RoundHeard&)>& take);

}  // namespace discover
