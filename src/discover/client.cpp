#include "discover/client.h"

#include <optional>
#include <string>
#include <string_view>

#include "discover/answer_book.h"
#include "discover/notes.h"
#include "discover/progress.h"
#include "discover/report.h"
#include "discover/request_log.h"
#include "discover/summary.h"
#include "discover/targets.h"
#include "platform/console.h"
#include "platform/errno_text.h"
#include "platform/large_blocks.h"
#include "platform/stop_signals.h"
#include "platform/udp.h"
#include "platform/wait.h"
#include "protocol/discovery.h"

namespace discover {
namespace {

using Clock = std::chrono::steady_clock;

// Datagrams read per system call.
constexpr std::size_t kBatchSize = 64;
// A sweep faster than it can send reads the answers after this many requests.
constexpr std::uint64_t kRequestsBetweenReads = 64;
// The longest single wait: a stop request that comes just before a wait
// begins, and the progress line, are looked at least this often.
constexpr std::chrono::milliseconds kLongestWait = ProgressLine::kRedraw;

struct Broadcast {
  platform::SocketAddress address;
  bool reportFailure = true;
};

void complain(std::string_view message) {
  platform::writeStderr("discover: " + std::string(message) + "\n");
}

// The same on a line of its own, below the progress line.
void complain(ProgressLine& line, std::string_view message) {
  line.clear();
  complain(message);
}

// The broadcast destinations, or nullopt after complaining.
std::optional<std::vector<Broadcast>> broadcastsFor(std::uint16_t port) {
  const auto interfaces = readInterfaceAddresses();
  if (!interfaces) {
    complain("cannot list the network interfaces: " +
             platform::errnoText(interfaces.error().error));
    return std::nullopt;
  }
  std::vector<Broadcast> targets;
  for (const platform::IpAddress& broadcast : broadcastAddresses(*interfaces)) {
    targets.push_back({{broadcast, port}});
  }
  if (targets.empty()) {
    complain("no network interface can broadcast");
    return std::nullopt;
  }
  // The limited broadcast leaves only by a route (usually the default one);
  // without such a route it fails, which is no news beside the others.
  targets.push_back({{platform::ipv4Address(255, 255, 255, 255), port}, false});
  return targets;
}

// Sends the request to one target through a socket of its own.
platform::Result<void, platform::SocketFailure> sendRequest(const platform::SocketAddress& to) {
  const auto dialed = platform::dialUdp(to);
  if (!dialed) {
    return platform::Failed{dialed.error()};
  }
  return platform::writeDatagram(*dialed, protocol::kRequest);
}

// Reads the listener and records what arrives in the book: answers that a
// request can have caused, by sender; the rest is counted as unexpected.
class Collector {
 public:
  Collector(const platform::Listener& listener, const RequestLog& log, AnswerBook& book,
            ProgressLine& line, Progress& progress)
      : listener_(listener),
        log_(log),
        book_(book),
        line_(line),
        progress_(progress),
        start_(Clock::now()),
        batch_(kBatchSize) {}

  Instant now() const { return std::chrono::duration_cast<Instant>(Clock::now() - start_); }
  bool failed() const { return failed_; }
  std::uint64_t unexpected() const { return unexpected_; }

  // The system's count of datagrams it dropped on the listener.
  std::uint32_t drops() const { return platform::dropCount(listener_).value_or(carriedDrops_); }

  // Reads every datagram waiting now.
  void readWaiting() {
    while (!failed_) {
      const auto received = batch_.receive(listener_);
      if (!received) {
        complain(line_, platform::failureText(received.error()));
        failed_ = true;
        return;
      }
      const Instant arrival = now();
      for (std::size_t i = 0; i < *received; ++i) {
        recordIfExpected(batch_.from(i).ip, batch_.bytes(i), arrival);
      }
      if (const std::optional<std::uint32_t> carried = batch_.dropCount()) {
        carriedDrops_ = *carried;
      }
      if (*received < kBatchSize) {
        return;
      }
    }
  }

  // Reads datagrams as they come until `until`, or until a stop request.
  void readUntil(Clock::time_point until) {
    while (!failed_) {
      readWaiting();
      const Clock::time_point current = Clock::now();
      if (current >= until || platform::stopRequested()) {
        return;
      }
      showProgress(current);
      const auto left =
          std::min(std::chrono::ceil<std::chrono::milliseconds>(until - current), kLongestWait);
      if (const auto ready = platform::waitForDatagram(listener_, left); !ready) {
        complain(line_, "poll: " + platform::errnoText(ready.error().error));
        failed_ = true;
      }
    }
  }

  void showProgress(Clock::time_point current) {
    progress_.devices = book_.devices().size();
    line_.show(progress_, current);
  }

 private:
  // Records an answer that a request can have caused in the book, and counts
  // any other datagram as unexpected.
  void recordIfExpected(const platform::IpAddress& sender, std::span<const std::byte> bytes,
                        Instant arrival) {
    const Verdict verdict = classify(log_, sender, arrival);
    if (!verdict.expected) {
      ++unexpected_;
      return;
    }
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(arrival - verdict.cause.sentAt);
    book_.record(sender, verdict.cause.round, milliseconds.count(),
                 {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  }

  const platform::Listener& listener_;
  const RequestLog& log_;
  AnswerBook& book_;
  ProgressLine& line_;
  Progress& progress_;
  Clock::time_point start_;
  platform::DatagramBatch batch_;
  std::uint64_t unexpected_ = 0;
  std::uint32_t carriedDrops_ = 0;
  bool failed_ = false;
};

// One round's requests: the broadcasts at once, the hosts of the networks
// paced at `rate` per second, reading answers meanwhile.
class RoundSender {
 public:
  RoundSender(const Options& options, RequestLog& log, Collector& collector, ProgressLine& line,
              Progress& progress)
      : options_(options), log_(log), collector_(collector), line_(line), progress_(progress) {}

  // Returns how many requests went out; stops early on a stop request.
  std::size_t send(std::uint32_t round, const std::vector<Broadcast>& broadcasts) {
    std::size_t sent = 0;
    for (const Broadcast& target : broadcasts) {
      ++progress_.sent;
      if (const auto request = sendRequest(target.address); !request) {
        if (target.reportFailure) {
          complain(line_, platform::failureText(request.error()));
        }
        continue;
      }
      log_.noteBroadcast({collector_.now(), round});
      ++sent;
    }
    const Clock::time_point start = Clock::now();
    std::uint64_t asked = 0;
    const std::vector<Network>& networks = log_.networks();
    for (std::size_t i = 0; i < networks.size(); ++i) {
      const Network& network = networks[i];
      const bool single = network.prefix == (network.base.isV4() ? 32 : 128);
      std::uint64_t failures = 0;
      std::string firstFailure;
      for (std::uint32_t host = 0; host < hostCount(network); ++host, ++asked) {
        pace(start, asked);
        if (platform::stopRequested()) {
          return sent;
        }
        ++progress_.sent;
        const auto request = sendRequest({hostAt(network, host), options_.port});
        if (request) {
          log_.noteSent(i, host, {collector_.now(), round});
          ++sent;
        } else if (single) {
          complain(line_, platform::failureText(request.error()));
        } else if (failures++ == 0) {
          firstFailure = platform::failureText(request.error());
        }
      }
      if (failures > 0) {
        complain(line_, networkText(network) + ": requests not sent: " + std::to_string(failures) +
                            " (the first: " + firstFailure + ")");
      }
    }
    return sent;
  }

 private:
  // Waits, reading answers, until request number `asked` of the round is due.
  void pace(Clock::time_point start, std::uint64_t asked) {
    const auto due = start + std::chrono::nanoseconds(asked * 1'000'000'000 / options_.rate);
    const Clock::time_point current = Clock::now();
    if (current < due) {
      collector_.readUntil(due);
    } else if (asked % kRequestsBetweenReads == 0) {
      collector_.readWaiting();
      collector_.showProgress(current);
    }
  }

  const Options& options_;
  RequestLog& log_;
  Collector& collector_;
  ProgressLine& line_;
  Progress& progress_;
};

}  // namespace

int runDiscovery(const Options& options) {
  const Clock::time_point runStart = Clock::now();
  // From here on an interrupted run still prints what it collected.
  platform::catchStopSignals();
  // A run that ends before it could collect anything still prints a valid
  // (empty) list when asked for JSON.
  const auto nothingFound = [&options] {
    if (options.json) {
      writeJson({}, {}, [](std::string_view piece) { platform::writeStdout(piece); });
    }
    return kNoDevice;
  };
  const auto listening = platform::listenUdp(protocol::kReplyPort);
  if (!listening) {
    complain("cannot listen on UDP port " + std::to_string(protocol::kReplyPort) + ": " +
             platform::errnoText(listening.error().error));
    return nothingFound();
  }
  const platform::Listener& listener = *listening;
  // Without the buffer or the drop count the run goes on: it may lose more,
  // or not know that it did, and says why.
  platform::ReceiveBuffer buffer{options.bufferBytes, 0, false};
  if (const auto set = platform::setReceiveBuffer(listener, options.bufferBytes); set) {
    buffer = *set;
  } else {
    complain(platform::failureText(set.error()));
  }
  if (const auto counting = platform::countDrops(listener); !counting) {
    complain(platform::failureText(counting.error()));
  }
  std::vector<Broadcast> broadcasts;
  if (options.networks.empty()) {
    std::optional<std::vector<Broadcast>> found = broadcastsFor(options.port);
    if (!found) {
      return nothingFound();
    }
    broadcasts = std::move(*found);
  }

  // Everything that grows with the number of devices lives in large blocks.
  platform::LargeBlockResource memory;
  RequestLog log(options.networks);
  AnswerBook book({}, &memory);
  std::uint64_t hosts = 0;
  for (const Network& network : options.networks) {
    hosts += hostCount(network);
  }
  book.expect(hosts);
  ProgressLine line(platform::stderrIsTerminal());
  Progress progress;
  Collector collector(listener, log, book, line, progress);
  RoundSender sender(options, log, collector, line, progress);
  std::uint32_t planned = options.rounds;
  std::uint32_t round = 0;
  std::uint64_t lastDrops = 0;
  while (round < planned && !collector.failed() && !platform::stopRequested()) {
    ++round;
    progress = {round, planned, 0, broadcasts.size() + hosts, book.devices().size()};
    collector.readWaiting();
    const std::uint32_t dropsBefore = collector.drops();
    const Clock::time_point roundStart = Clock::now();
    const std::size_t sent = sender.send(round, broadcasts);
    if (round == 1 && sent == 0 && !platform::stopRequested()) {
      line.clear();
      return nothingFound();
    }
    collector.readUntil(std::max(roundStart, Clock::now()) + options.timeout);
    lastDrops = static_cast<std::uint32_t>(collector.drops() - dropsBefore);
    if (lastDrops > 0) {
      const bool again = round == planned && planned - options.rounds < kMaxExtraRounds &&
                         !collector.failed() && !platform::stopRequested();
      if (again) {
        ++planned;
      }
      line.clear();
      platform::writeStderr(roundDropMessage(round, lastDrops, buffer, again));
    }
  }
  line.clear();

  const std::vector<Note> notes = conflictNotes(book.devices(), &memory);
  const std::pmr::vector<ReportRow> rows = reportRows(book, notes, &memory);
  const ReportStyle style{round > 1};
  const OutputSink toStdout = [](std::string_view piece) { platform::writeStdout(piece); };
  if (options.json) {
    writeJson(rows, style, toStdout);
  } else {
    writeTable(rows, style, toStdout);
  }

  RunFacts facts;
  facts.timeout = options.timeout;
  facts.rounds = round;
  facts.lastRoundDrops = lastDrops;
  facts.unexpected = collector.unexpected();
  facts.devicesNotKept = book.devicesNotKept();
  facts.malformedNotKept = book.malformedNotKept();
  facts.devices = book.devices().size();
  facts.malformed = rows.size() - facts.devices;
  facts.buffer = buffer;
  facts.interrupted = platform::stopRequested();
  if (lastDrops > 0) {
    // Only the advice after lost answers names the limit; reading it costs
    // a file lookup that a run without losses need not pay.
    facts.bufferLimit = platform::receiveBufferLimit();
  }
  std::string closing = closingMessages(facts);
  if (line.enabled()) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - runStart);
    if (const std::string done = doneText(facts.devices, hosts, round, elapsed); !done.empty()) {
      closing += "discover: " + done + "\n";
    }
  }
  if (!closing.empty()) {
    platform::writeStderr(closing);
  }
  return exitStatus(facts);
}

}  // namespace discover
