/*
 * Plans a round from the host's interfaces and runs it: askRound builds a Collection, asks through
 * askInRounds when the plan asks anyone, and hands what was heard to a callback while the
 * Collection still lives. askInRounds, per round, resets the progress line, sends, reads answers
 * until the timeout, and keeps reading while answers are still owed; a loss of datagrams in the
 * last planned round adds one more round.
 */
#include "discover/round.h"

#include <algorithm>

#include "discover/asking/link_plan.h"
#include "discover/views/summary.h"
#include "platform/console.h"
#include "platform/stop_signals.h"

namespace discover {

std::uint64_t hostsOf(const Options& options) {
  std::uint64_t hosts = 0;
  for (const Network& network : options.networks) {
    hosts += hostCount(network);
  }
  return hosts;
}

Asked askInRounds(const Options& options, const platform::ReceiveBuffer& buffer,
                  std::span<const LinkRequest> links, RoundSender& sender, Collector& collector,
                  std::uint32_t roundsBefore) {
  Asked asked;
  std::uint32_t planned = options.rounds;
  // A failed collector ends the rounds, including those added after losses.
  while (asked.rounds < planned && !collector.failed()) {
    const std::uint32_t round = ++asked.rounds;
    // Each round restarts the sent count and total, while the device count carries over from the
    // rounds before.
    collector.line().progress() = {round, planned, 0,
                                   linkRequests(links) + sender.requestsToHosts(),
                                   collector.line().progress().devices};
    collector.readWaiting();
    const std::uint32_t dropsBefore = collector.drops();
    const Clock::time_point roundStart = Clock::now();
    collector.owed().start(linkRequests(links) + sender.requestsToHostsPerDevice());
    const std::size_t sent = sender.send(round, links);
    // Only an empty first round without a stop counts as sending nothing; later empty rounds go
    // on.
    if (round == 1 && sent == 0 && !platform::stopRequested()) {
      asked.sentNone = true;
      return asked;
    }
    // The timeout runs from when sending ended, never from before the round started.
    const Clock::time_point roundEnd = std::max(roundStart, Clock::now()) + options.timeout;
    collector.readUntil(roundEnd);
    // A device that heard several of the round's requests answers them one
    // after another: they are awaited while they keep coming.
    const Clock::time_point latest = collector.owed().latest(roundEnd);
    // Each wait is capped by `latest`, and ends early on a stop or a collector failure.
    for (auto until = collector.owed().awaitedUntil();
         until && *until > Clock::now() && Clock::now() < latest && !platform::stopRequested() &&
         !collector.failed();
         until = collector.owed().awaitedUntil()) {
      collector.readUntil(std::min(*until, latest));
    }
    if (platform::stopRequested()) {
      asked.stopped = true;
      return asked;
    }
    asked.lastDrops = static_cast<std::uint32_t>(collector.drops() - dropsBefore);
    if (asked.lastDrops > 0) {
      // A round is added only when the losses were in the last planned round and fewer than
      // kMaxExtraRounds were added already: with one round asked, a loss in it plans a second.
      const bool again =
          round == planned && planned - options.rounds < kMaxExtraRounds && !collector.failed();
      if (again) {
        ++planned;
      }
      // The progress line is removed first so the message does not land inside it.
      collector.line().clear();
      // Numbered across a watch: with three earlier rounds, this run's first round is reported as
      // the fourth.
      platform::writeStderr(roundDropMessage(roundsBefore + round, asked.lastDrops, buffer, again));
    }
  }
  return asked;
}

base::Result<RoundPlan, int> planRound(const Options& options, ProgressLine* line) {
  RoundPlan round;
  // With no network named the links themselves are asked.
  round.askLinks = options.networks.empty();
  std::optional<std::vector<Interface>> interfaces = interfacesFor(round.askLinks);
  if (!interfaces) {
    return base::Failed{kNoDevice};
  }
  round.interfaces = std::move(*interfaces);
  if (round.askLinks) {
    auto found = linkPlanFor(round.interfaces, {options.families, options.interfaces}, line);
    if (!found) {
      return base::Failed{found.error()};
    }
    round.plan = std::move(*found);
  } else {
    round.plan = planRequests(round.interfaces, {}, {});
  }
  // Only a successful plan is marked planned; a default RoundPlan asks nobody.
  round.planned = true;
  return round;
}

void askRound(const Options& options, const Listening& listening, const RoundPlan& plan,
              ProgressLine& line, std::uint32_t roundsBefore,
              const std::function<void(const RoundHeard&)>& take) {
  // The round's memory, book and devices exist only during this call, so `take` must not keep
  // references to them.
  Collection round(options, listening, plan.plan.links,
                   onLinkAsks(options.networks, plan.interfaces), line);
  Asked asked;
  // Without a plan the round counts as having sent nothing.
  asked.sentNone = true;
  if (plan.planned) {
    asked = askInRounds(options, listening.buffer, plan.links(), round.sender, round.collector,
                        roundsBefore);
  }
  const RoundDevices devices(round.book, plan.interfaces, &round.memory);
  take({asked, round.collector, round.book, devices, &round.memory});
}

}  // namespace discover
