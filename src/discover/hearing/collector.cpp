#include "discover/hearing/collector.h"

#include <cerrno>
#include <string_view>

#include "discover/views/complaints.h"
#include "discover/views/summary.h"
#include "platform/errno_text.h"
#include "platform/port_holder.h"
#include "platform/stop_signals.h"
#include "platform/wait.h"
#include "protocol/discovery.h"

namespace discover {

std::optional<Listening> listenForAnswers(std::int64_t bufferBytes) {
  auto listening = platform::listenUdp(protocol::kReplyPort);
  if (!listening) {
    const int error = listening.error().error;
    complain("cannot listen on UDP port " + std::to_string(protocol::kReplyPort) + ": " +
             platform::errnoText(error) +
             (error == EADDRINUSE ? portHolderText(platform::udpPortHolders(protocol::kReplyPort))
                                  : ""));
    return std::nullopt;
  }
  Listening result{std::move(*listening),
                   {bufferBytes, 0, false},
                   std::make_unique<platform::DatagramBatch>(kBatchSize)};
  // Without the buffer or the drop count the run goes on: it may lose more,
  // or not know that it did, and says why.
  if (const auto set = platform::setReceiveBuffer(result.listener, bufferBytes); set) {
    result.buffer = *set;
  } else {
    complain(shownFailure(set.error()));
  }
  if (const auto counting = platform::countDrops(result.listener); !counting) {
    complain(shownFailure(counting.error()));
  }
  // Without the arrival interface the link of an answer is judged by its
  // sender (linkOfSender), which is as good on all but unusual networks.
  (void)platform::reportArrivalInterface(result.listener);
  return result;
}

void Collector::readWaiting() {
  while (!failed_) {
    const auto received = batch_.receive(listener_);
    if (!received) {
      complain(line_, shownFailure(received.error()));
      failed_ = true;
      return;
    }
    const Instant arrival = now();
    for (std::size_t i = 0; i < *received; ++i) {
      recordIfExpected(batch_.from(i).ip, batch_.bytes(i), arrival, batch_.interfaceIndex(i));
    }
    if (const std::optional<std::uint32_t> carried = batch_.dropCount()) {
      carriedDrops_ = *carried;
    }
    if (*received < kBatchSize) {
      return;
    }
  }
}

void Collector::readUntil(Clock::time_point until) {
  while (!failed_) {
    readWaiting();
    const Clock::time_point current = Clock::now();
    if (current >= until || platform::stopRequested()) {
      return;
    }
    showProgress(current);
    const auto left = std::min<std::chrono::milliseconds>(
        std::chrono::ceil<std::chrono::milliseconds>(until - current),
        platform::kStopCheckInterval);
    const auto ready = platform::waitForDatagram(listener_, left);
    if (!ready && !(ready.error().error == EINTR && platform::stopRequested())) {
      complain(line_, "poll: " + platform::errnoText(ready.error().error));
      failed_ = true;
    }
  }
}

void Collector::recordIfExpected(const platform::IpAddress& sender,
                                 std::span<const std::byte> bytes, Instant arrival,
                                 std::uint32_t arrivedBy) {
  const std::uint32_t link = arrivedBy != 0 ? arrivedBy : linkOfSender(links_, sender).value_or(0);
  const Verdict verdict = classify(log_, sender, link, arrival);
  if (!verdict.expected) {
    // A device outside the networks named that heard their broadcast on
    // its link was not asked, and is left out quietly.
    if (!log_.answersLinkWide(link, arrival)) {
      ++unexpected_;
    }
    return;
  }
  if (link != 0) {
    linkAnswers_.count(link);
  }
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(arrival - verdict.cause.sentAt);
  const std::string_view answer(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  book_.record(sender, verdict.cause.round, milliseconds.count(), answer, link);
  owed_.heard(answer, Clock::now());
}

}  // namespace discover
