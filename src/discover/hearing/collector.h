#pragma once

// Hearing a round: the listener on UDP port 9982 and its reader, which
// records in the answer book what a request can have caused and counts the
// rest.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "discover/asking/targets.h"
#include "discover/hearing/answer_book.h"
#include "discover/hearing/owed_answers.h"
#include "discover/hearing/request_log.h"
#include "discover/views/progress.h"
#include "platform/udp.h"

namespace discover {

// Datagrams read per system call.
inline constexpr std::size_t kBatchSize = 64;

using Clock = std::chrono::steady_clock;

// The listener of a run, with the receive buffer it got and the slots it is
// read into. The slots (some 4 MiB) serve every round of a watch: taken and
// given back each round, they would leave the heap a little larger each time.
struct Listening {
  platform::Listener listener;
  platform::ReceiveBuffer buffer;
  std::unique_ptr<platform::DatagramBatch> batch;
};

// Listens on UDP port 9982 with a receive buffer of `bufferBytes` and the
// system's drop count; nullopt after complaining when it cannot listen.
std::optional<Listening> listenForAnswers(std::int64_t bufferBytes);

// Answers counted by the link they came over.
class LinkAnswers {
 public:
  void count(std::uint32_t index) {
    for (auto& [link, answers] : counts_) {
      if (link == index) {
        ++answers;
        return;
      }
    }
    counts_.emplace_back(index, 1);
  }

  std::uint64_t of(std::uint32_t index) const {
    for (const auto& [link, answers] : counts_) {
      if (link == index) {
        return answers;
      }
    }
    return 0;
  }

 private:
  std::vector<std::pair<std::uint32_t, std::uint64_t>> counts_;
};

// Reads the listener and records what arrives in the book: answers that a
// request can have caused, by sender; the rest is counted as unexpected.
class Collector {
 public:
  // Reads into `batch`, which may serve one collector after another.
  Collector(const platform::Listener& listener, platform::DatagramBatch& batch,
            const RequestLog& log, AnswerBook& book, std::span<const LinkRequest> links,
            ProgressLine& line)
      : listener_(listener),
        log_(log),
        book_(book),
        links_(links),
        line_(line),
        start_(Clock::now()),
        batch_(batch) {}

  Instant now() const { return std::chrono::duration_cast<Instant>(Clock::now() - start_); }
  bool failed() const { return failed_; }
  std::uint64_t unexpected() const { return unexpected_; }
  const LinkAnswers& linkAnswers() const { return linkAnswers_; }
  ProgressLine& line() { return line_; }

  // The system's count of datagrams it dropped on the listener.
  std::uint32_t drops() const { return platform::dropCount(listener_).value_or(carriedDrops_); }

  // Reads every datagram waiting now.
  void readWaiting();

  // Reads datagrams as they come until `until`, or until a stop is
  // requested; what waits then is still read.
  void readUntil(Clock::time_point until);

  // Shows the progress line, with the devices heard so far.
  void showProgress(Clock::time_point current) {
    line_.progress().devices = book_.deviceCount();
    line_.show(current);
  }

  // The answers of the round, counted by device (see OwedAnswers).
  OwedAnswers& owed() { return owed_; }

 private:
  // Records an answer that a request can have caused in the book, with the
  // link it came by (`arrivedBy`, the arrival interface; 0: unknown), and
  // counts any other datagram as unexpected: one from a link that was not
  // asked is no answer, whatever it says.
  void recordIfExpected(const platform::IpAddress& sender, std::span<const std::byte> bytes,
                        Instant arrival, std::uint32_t arrivedBy);

  const platform::Listener& listener_;
  const RequestLog& log_;
  AnswerBook& book_;
  std::span<const LinkRequest> links_;
  ProgressLine& line_;
  Clock::time_point start_;
  platform::DatagramBatch& batch_;
  LinkAnswers linkAnswers_;
  OwedAnswers owed_;
  std::uint64_t unexpected_ = 0;
  std::uint32_t carriedDrops_ = 0;
  bool failed_ = false;
};

}  // namespace discover
