#include "service/batch.h"

#include <algorithm>

#include "protocol/discovery.h"

namespace service {

std::span<const Step> planBatch(std::span<const Arrival> arrivals, std::span<char> out,
                                std::span<Step> steps) {
  char* const start = out.data();
  char* end = start;
  std::size_t used = 0;
  for (const Arrival& arrival : arrivals) {
    if (!arrival.failure.empty()) {
      end = std::copy(kReadFailurePrefix.begin(), kReadFailurePrefix.end(), end);
      end = std::copy_n(arrival.failure.data(),
                        std::min(arrival.failure.size(), platform::kMaxFailureText), end);
    }
    end +=
        formatLogLine(std::span<char, kMaxLogLine>(end, kMaxLogLine), arrival.from, arrival.bytes);
    if (arrival.from && protocol::isRequest(arrival.bytes)) {
      steps[used++] = Step{static_cast<std::size_t>(end - start), &*arrival.from};
    }
  }
  const auto length = static_cast<std::size_t>(end - start);
  if (used == 0 || steps[used - 1].end != length) {
    steps[used++] = Step{length, nullptr};
  }
  return steps.first(used);
}

}  // namespace service
