#include "discover/asking/link_plan.h"

#include <algorithm>
#include <utility>

#include "discover/views/complaints.h"
#include "discover/views/summary.h"
#include "platform/errno_text.h"
#include "platform/stop_signals.h"
#include "platform/wait.h"
#include "text/escape.h"

namespace discover {
namespace {

// How long a run waits for links that cannot be asked yet, and how often it
// looks again. Duplicate address detection keeps a new IPv6 address
// tentative for about a second by default (a random delay of up to 1 s, then
// one probe and 1 s for an answer); carrier comes a second or two after a
// cable is plugged in. 3 s covers both with room to spare, and costs nothing
// when every link is ready.
constexpr std::chrono::milliseconds kReadyWait{3000};
constexpr std::chrono::milliseconds kReadyPoll{100};
// How often a watch looks for links that became usable between its rounds.
constexpr std::chrono::milliseconds kWatchPoll{250};

// The plan of `interfaces` for the links chosen.
RequestPlan planFor(std::span<const Interface> interfaces, const LinkChoice& choice) {
  return planRequests(interfaces, choice.families, choice.names);
}

// Reads the interfaces and plans again until no link waits for anything
// (see LinkRequest::awaited), kReadyWait has passed or a stop is requested,
// saying on `line` what it waits for. What is still awaited then is a fault
// to tell (stopAwaiting).
void waitUntilReady(RequestPlan& plan, std::vector<Interface>& interfaces, const LinkChoice& choice,
                    ProgressLine& line) {
  const Clock::time_point deadline = Clock::now() + kReadyWait;
  for (std::string waiting = waitingText(plan.links); !waiting.empty();
       waiting = waitingText(plan.links)) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline || platform::stopRequested()) {
      break;
    }
    line.setWaiting(waiting);
    line.show(now);
    platform::sleepUnlessStopped(std::min<Clock::duration>(kReadyPoll, deadline - now));
    auto read = readInterfaces();
    if (!read) {
      break;
    }
    interfaces = std::move(*read);
    plan = planFor(interfaces, choice);
  }
  line.setWaiting({});
  line.clear();
  stopAwaiting(plan.links);
}

}  // namespace

std::optional<std::vector<Interface>> interfacesFor(bool needed) {
  auto read = readInterfaces();
  if (read) {
    return std::move(*read);
  }
  if (!needed) {
    return std::vector<Interface>{};
  }
  complain("cannot list the network interfaces: " + platform::errnoText(read.error().error));
  return std::nullopt;
}

base::Result<RequestPlan, int> linkPlanFor(std::vector<Interface>& interfaces,
                                           const LinkChoice& choice, ProgressLine* line) {
  RequestPlan plan = planFor(interfaces, choice);
  for (const std::string& name : plan.unknown) {
    complain("invalid -interface value " + text::quoteText(name) + ": no such interface");
  }
  if (!plan.unknown.empty()) {
    return base::Failed{kCommandLineError};
  }
  if (line != nullptr) {
    waitUntilReady(plan, interfaces, choice, *line);
  }
  if (std::none_of(plan.links.begin(), plan.links.end(),
                   [](const LinkRequest& link) { return link.asked(); })) {
    for (const LinkRequest& link : plan.links) {
      complain(askedText(link, 0));
    }
    complain("no network interface to ask");
    return base::Failed{kNoDevice};
  }
  return plan;
}

void reportLinks(std::span<const LinkRequest> links, const LinkAnswers& answers) {
  const bool silentLink =
      std::any_of(links.begin(), links.end(), [&answers](const LinkRequest& link) {
        return (link.asked() && answers.of(link.index) == 0) || link.troubled;
      });
  if (!silentLink) {
    return;
  }
  for (const LinkRequest& link : links) {
    complain(askedText(link, answers.of(link.index)));
  }
}

void waitForNextRound(Clock::time_point next, const RequestPlan* asked, const LinkChoice& choice) {
  for (Clock::time_point now = Clock::now(); now < next && !platform::stopRequested();
       now = Clock::now()) {
    platform::sleepUnlessStopped(asked ? std::min<Clock::duration>(kWatchPoll, next - now)
                                       : next - now);
    if (asked == nullptr) {
      continue;
    }
    const auto read = readInterfaces();
    if (read && asksMore(asked->links, planFor(*read, choice).links)) {
      return;
    }
  }
}

}  // namespace discover
