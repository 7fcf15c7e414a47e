/*
 * Counts answers by the hash of their text; an answer that leaves its text's count below
 * requestsPerDevice moves the wait to kNextAnswer after it. start clears the counts and the last
 * owing time, so it must come before each round.
 */
#include "discover/hearing/owed_answers.h"

#include <functional>

namespace discover {

void OwedAnswers::start(std::uint64_t requestsPerDevice) {
  requestsPerDevice_ = requestsPerDevice;
  counts_.clear();
  latestOwing_.reset();
}

void OwedAnswers::heard(std::string_view answer, Clock::time_point at) {
  if (requestsPerDevice_ < 2) {
    return;  // nothing more can come
  }
  std::uint64_t& count = counts_[std::hash<std::string_view>{}(answer)];
  // With 3 requests per device, the first and second answers of one text still owe more and move
  // latestOwing_; the third does not.
  if (++count < requestsPerDevice_) {
    latestOwing_ = at;
  }
}

std::optional<OwedAnswers::Clock::time_point> OwedAnswers::awaitedUntil() const {
  if (!latestOwing_) {
    return std::nullopt;
  }
  return *latestOwing_ + kNextAnswer;
}

OwedAnswers::Clock::time_point OwedAnswers::latest(Clock::time_point roundEnd) const {
  const std::uint64_t more = requestsPerDevice_ > 1 ? requestsPerDevice_ - 1 : 0;
  return roundEnd + kNextAnswer * more;
}

}  // namespace discover
