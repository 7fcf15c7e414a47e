#include "discover/views/summary.h"

#include "discover/hearing/answer_book.h"
#include "discover/hearing/request_log.h"

namespace discover {
namespace {

std::string line(const std::string& text) {
  return "discover: " + text + "\n";
}

// Whether the system gave less than asked because of net.core.rmem_max.
bool cappedByLimit(const platform::ReceiveBuffer& buffer) {
  return !buffer.forced && buffer.granted < 2 * buffer.asked;
}

std::string datagrams(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " datagram" : " datagrams");
}

}  // namespace

bool incomplete(const RunFacts& facts) {
  return facts.lastRoundDrops > 0 || facts.devicesNotKept > 0 || facts.interrupted;
}

std::string roundDropMessage(std::uint32_t round, std::uint64_t drops,
                             const platform::ReceiveBuffer& buffer, bool askingAgain) {
  return line("round " + std::to_string(round) + ": the kernel dropped " + datagrams(drops) +
              ", the receive buffer (" + std::to_string(buffer.granted) + " bytes) was full" +
              (askingAgain ? "; asking again" : ""));
}

std::string closingMessages(const RunFacts& facts) {
  std::string text;
  if (facts.unexpected > 0) {
    text += line("unexpected answers left out: " + std::to_string(facts.unexpected) +
                 " (sooner than " + std::to_string(kEarliestAnswer.count()) +
                 " ms after a request to their sender, or with none)");
  }
  if (facts.malformedNotKept > 0) {
    text += line("malformed answers not listed: " + std::to_string(facts.malformedNotKept) +
                 " (more than " + std::to_string(kMaxMalformedSenders) + " senders)");
  }
  if (facts.devicesNotKept > 0) {
    text += line("answers not kept: " + std::to_string(facts.devicesNotKept) + " (more than " +
                 std::to_string(kMaxDevices) + " senders or " + std::to_string(kMaxDeviceText) +
                 " bytes); the list is incomplete");
  }
  if (facts.lastRoundDrops > 0) {
    std::string remedy;
    if (cappedByLimit(facts.buffer)) {
      remedy = "raise net.core.rmem_max" +
               (facts.bufferLimit ? " (now " + std::to_string(*facts.bufferLimit) + ")" : "") +
               " to " + std::to_string(facts.buffer.asked) + " or run as root";
    } else {
      remedy = "ask for a larger receive buffer with -buffer";
    }
    text += line("the list may be incomplete: the kernel dropped " +
                 datagrams(facts.lastRoundDrops) + " in the last round; " + remedy);
  }
  if (facts.interrupted) {
    text += line("interrupted: the list may be incomplete");
  } else if (facts.lastRoundDrops == 0 && facts.devices == 0 && facts.devicesNotKept == 0) {
    const std::string within = facts.rounds > 1
                                   ? " in " + std::to_string(facts.rounds) + " rounds of " +
                                         std::to_string(facts.timeout.count()) + " ms"
                                   : " within " + std::to_string(facts.timeout.count()) + " ms";
    text += line((facts.malformed == 0 ? "no answer" : "no well-formed answer") + within);
  }
  return text;
}

int exitStatus(const RunFacts& facts) {
  if (incomplete(facts)) {
    return kIncomplete;
  }
  return facts.devices > 0 ? 0 : kNoDevice;
}

}  // namespace discover
