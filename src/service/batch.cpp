/*
 * Turns a batch of arrivals into output and reply steps, and watches the real-time clock for
 * steps. planBatch formats every line into one buffer at once and cuts it after each request that
 * will be answered. runBatch writes the slice up to each cut, then replies, checking the age again
 * by fresh clocks. startClockWatch runs once; each batch then calls lookAtClocks, whose QueueClock
 * both plan and run pass to waitedTooLong.
 */
#include "service/batch.h"

#include <algorithm>

#include "protocol/discovery.h"
#include "service/reply_sender.h"

namespace service {
namespace {

// Whether a request that arrived at `arrivedAt` is too old to answer at
// `turn`, `pausesBefore` after the batch was planned.
bool waitedTooLong(const std::optional<RealTime>& arrivedAt, const QueueClock& clock,
                   std::chrono::nanoseconds pausesBefore) {
  if (!arrivedAt) {
    return false;
  }
  const auto ageNow = clock.now - *arrivedAt;
  // An age longer than the time since the last step is not believed. E.g. a step 3 s ago and an
  // age of 40 s means the request is answered. Without a step, an age of 9 s plus 2 s of pauses
  // exceeds 10 s, so the request is not answered.
  return ageNow <= clock.withoutStep && ageNow + pausesBefore > kMaxQueueWait;
}

}  // namespace

ClockWatch startClockWatch(RealTime now, std::chrono::nanoseconds monotonic) {
  return {now.time_since_epoch() - monotonic, monotonic};
}

QueueClock lookAtClocks(ClockWatch& watch, RealTime now, std::chrono::nanoseconds monotonic) {
  const auto offset = now.time_since_epoch() - monotonic;
  // The offset is real time minus monotonic time. E.g. a clock set 60 s forward raises the offset
  // by 60 s, so lastStep becomes now and withoutStep starts again from 0.
  if (offset - watch.offset > kClockStep || watch.offset - offset > kClockStep) {
    watch.lastStep = monotonic;
  }
  watch.offset = offset;
  return {now, monotonic - watch.lastStep};
}

std::span<const Step> planBatch(std::span<const Arrival> arrivals, const QueueClock& clock,
                                std::span<char> out, std::span<Step> steps) {
  char* const start = out.data();
  char* end = start;
  std::size_t used = 0;
  std::chrono::nanoseconds pausesBefore{0};
  for (const Arrival& arrival : arrivals) {
    if (!arrival.failure.empty()) {
      // The failure text is cut so each arrival fits within kMaxArrivalOutput.
      end = std::copy(kReadFailurePrefix.begin(), kReadFailurePrefix.end(), end);
      end = std::copy_n(arrival.failure.data(),
                        std::min(arrival.failure.size(), platform::kMaxFailureText), end);
    }
    end +=
        formatLogLine(std::span<char, kMaxLogLine>(end, kMaxLogLine), arrival.from, arrival.bytes);
    if (arrival.from && protocol::isRequest(arrival.bytes) &&
        !waitedTooLong(arrival.arrivedAt, clock, pausesBefore)) {
      steps[used++] =
          Step{static_cast<std::size_t>(end - start), &*arrival.from, arrival.arrivedAt};
      // Only requests that will be answered add a reply pause for the requests after them.
      pausesBefore += kReplyPause;
    }
  }
  const auto length = static_cast<std::size_t>(end - start);
  if (used == 0 || steps[used - 1].end != length) {
    steps[used++] = Step{length, nullptr};
  }
  return steps.first(used);
}

void runBatch(std::span<const Step> steps, std::span<const char> out, const BatchEffects& effects) {
  std::size_t written = 0;
  for (const Step& step : steps) {
    effects.write({out.data() + written, step.end - written});
    written = step.end;
    // No pauses are added, since the clocks are read at the reply's own turn.
    if (step.replyTo && !waitedTooLong(step.arrivedAt, effects.clocks(), {})) {
      effects.reply(*step.replyTo);
    }
  }
}

}  // namespace service
