#pragma once

// Which links a run asks, and when: the host's interfaces read and planned,
// waiting for links that are not ready yet, and saying how each was asked.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "discover/asking/targets.h"
#include "discover/hearing/collector.h"
#include "discover/views/progress.h"

namespace discover {

// The links the command line chose, and the families to ask them over.
struct LinkChoice {
  Families families;
  std::span<const std::string> names;  // empty: every link
};

// The host's interfaces; nullopt after complaining when they cannot be read
// and are `needed`, none when they are not.
std::optional<std::vector<Interface>> interfacesFor(bool needed);

// How the links are asked, or the exit status after complaining: an
// interface chosen that does not exist is a command-line error; no interface
// to ask finds no device. Waits for links that are not ready yet when
// `line` is given (a plain run; a watch asks them as soon as they are).
base::Result<RequestPlan, int> linkPlanFor(std::vector<Interface>& interfaces,
                                           const LinkChoice& choice, ProgressLine* line);

// Says how each link was asked, when one gave no answer or one was left out
// for a fault (LinkRequest::troubled), so that an empty or short list can be
// explained.
void reportLinks(std::span<const LinkRequest> links, const LinkAnswers& answers);

// Sleeps until `next`, or until a stop is requested. With `asked`, the plan
// of the round before, it looks at the links every kWatchPoll and ends early
// when a link can be asked over a family it was not: one that came up, or
// whose address became usable, is asked as soon as it can be.
void waitForNextRound(Clock::time_point next, const RequestPlan* asked, const LinkChoice& choice);

}  // namespace discover
