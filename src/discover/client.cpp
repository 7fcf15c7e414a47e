#include "discover/client.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "discover/answer_book.h"
#include "discover/notes.h"
#include "discover/report.h"
#include "discover/request_log.h"
#include "discover/summary.h"
#include "discover/targets.h"
#include "discover/watch.h"
#include "discover/watch_lines.h"
#include "platform/console.h"
#include "platform/errno_text.h"
#include "platform/large_blocks.h"
#include "platform/local_time.h"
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

struct Broadcast {
  platform::SocketAddress address;
  bool reportFailure = true;
};

void complain(std::string_view message) {
  platform::writeStderr("discover: " + std::string(message) + "\n");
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
  Collector(const platform::Listener& listener, const RequestLog& log, AnswerBook& book)
      : listener_(listener), log_(log), book_(book), start_(Clock::now()), batch_(kBatchSize) {}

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
        complain(platform::failureText(received.error()));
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

  // Reads datagrams as they come until `until`, or until a stop is
  // requested.
  void readUntil(Clock::time_point until) {
    while (!failed_ && !platform::stopRequested()) {
      readWaiting();
      const Clock::time_point current = Clock::now();
      if (current >= until) {
        return;
      }
      const auto left = std::min<std::chrono::milliseconds>(
          std::chrono::ceil<std::chrono::milliseconds>(until - current),
          platform::kStopCheckInterval);
      const auto ready = platform::waitForDatagram(listener_, left);
      if (!ready && !(ready.error().error == EINTR && platform::stopRequested())) {
        complain("poll: " + platform::errnoText(ready.error().error));
        failed_ = true;
      }
    }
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
  RoundSender(const Options& options, RequestLog& log, Collector& collector)
      : options_(options), log_(log), collector_(collector) {}

  // Returns how many requests went out.
  std::size_t send(std::uint32_t round, const std::vector<Broadcast>& broadcasts) {
    std::size_t sent = 0;
    for (const Broadcast& target : broadcasts) {
      if (const auto request = sendRequest(target.address); !request) {
        if (target.reportFailure) {
          complain(platform::failureText(request.error()));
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
      for (std::uint32_t host = 0; host < hostCount(network) && !platform::stopRequested();
           ++host, ++asked) {
        pace(start, asked);
        const auto request = sendRequest({hostAt(network, host), options_.port});
        if (request) {
          log_.noteSent(i, host, {collector_.now(), round});
          ++sent;
        } else if (single) {
          complain(platform::failureText(request.error()));
        } else if (failures++ == 0) {
          firstFailure = platform::failureText(request.error());
        }
      }
      if (failures > 0) {
        complain(networkText(network) + ": requests not sent: " + std::to_string(failures) +
                 " (the first: " + firstFailure + ")");
      }
    }
    return sent;
  }

 private:
  // Waits, reading answers, until request number `asked` of the round is due.
  void pace(Clock::time_point start, std::uint64_t asked) {
    const auto due = start + std::chrono::nanoseconds(asked * 1'000'000'000 / options_.rate);
    if (Clock::now() < due) {
      collector_.readUntil(due);
    } else if (asked % kRequestsBetweenReads == 0) {
      collector_.readWaiting();
    }
  }

  const Options& options_;
  RequestLog& log_;
  Collector& collector_;
};

// The listener of a run, with the receive buffer it got.
struct Listening {
  platform::Listener listener;
  platform::ReceiveBuffer buffer;
};

// Listens on UDP port 9982 with the receive buffer of the options and the
// system's drop count; nullopt after complaining when it cannot listen.
std::optional<Listening> listenForAnswers(const Options& options) {
  auto listening = platform::listenUdp(protocol::kReplyPort);
  if (!listening) {
    complain("cannot listen on UDP port " + std::to_string(protocol::kReplyPort) + ": " +
             platform::errnoText(listening.error().error));
    return std::nullopt;
  }
  Listening result{std::move(*listening), {options.bufferBytes, 0, false}};
  // Without the buffer or the drop count the run goes on: it may lose more,
  // or not know that it did, and says why.
  if (const auto set = platform::setReceiveBuffer(result.listener, options.bufferBytes); set) {
    result.buffer = *set;
  } else {
    complain(platform::failureText(set.error()));
  }
  if (const auto counting = platform::countDrops(result.listener); !counting) {
    complain(platform::failureText(counting.error()));
  }
  return result;
}

std::uint64_t hostsOf(const Options& options) {
  std::uint64_t hosts = 0;
  for (const Network& network : options.networks) {
    hosts += hostCount(network);
  }
  return hosts;
}

// What asking in rounds came to.
struct Asked {
  std::uint32_t rounds = 0;     // made, those asked again after losses included
  std::uint64_t lastDrops = 0;  // datagrams the system dropped in the last one
  bool sentNone = false;        // the first round could send no request
  bool stopped = false;         // a stop was requested before the last ended
};

// Asks options.rounds times, collecting answers for the timeout after each,
// and again, at most kMaxExtraRounds times, while the last round lost
// datagrams, which each such round says on standard error (numbered after
// `roundsBefore`). Stops early when no request of the first round went out
// or a stop is requested.
Asked askInRounds(const Options& options, const platform::ReceiveBuffer& buffer,
                  const std::vector<Broadcast>& broadcasts, RoundSender& sender,
                  Collector& collector, std::uint32_t roundsBefore) {
  Asked asked;
  std::uint32_t planned = options.rounds;
  while (asked.rounds < planned && !collector.failed()) {
    const std::uint32_t round = ++asked.rounds;
    collector.readWaiting();
    const std::uint32_t dropsBefore = collector.drops();
    const Clock::time_point roundStart = Clock::now();
    const std::size_t sent = sender.send(round, broadcasts);
    if (round == 1 && sent == 0) {
      asked.sentNone = true;
      return asked;
    }
    collector.readUntil(std::max(roundStart, Clock::now()) + options.timeout);
    if (platform::stopRequested()) {
      asked.stopped = true;
      return asked;
    }
    asked.lastDrops = static_cast<std::uint32_t>(collector.drops() - dropsBefore);
    if (asked.lastDrops > 0) {
      const bool again =
          round == planned && planned - options.rounds < kMaxExtraRounds && !collector.failed();
      if (again) {
        ++planned;
      }
      platform::writeStderr(roundDropMessage(roundsBefore + round, asked.lastDrops, buffer, again));
    }
  }
  return asked;
}

// The devices of a round's rows as the watch takes them, with the storage
// they view.
class RoundSightings {
 public:
  explicit RoundSightings(std::span<const ReportRow> rows) {
    for (const ReportRow& row : rows) {
      if (row.device) {
        devices_.push_back(&row);
      }
    }
    notes_.resize(devices_.size());
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      const ReportRow& row = *devices_[i];
      for (const Note& note : row.notes) {
        notes_[i].push_back(note.text);
      }
      sightings_.push_back({row.device->mac,
                            row.device->ips,
                            std::span(&row.device->sender, 1),
                            {},
                            row.device->milliseconds,
                            notes_[i]});
    }
  }

  std::span<const Sighting> sightings() const { return sightings_; }

 private:
  std::vector<const ReportRow*> devices_;
  std::vector<std::vector<std::string_view>> notes_;
  std::vector<Sighting> sightings_;
};

// Writes a round's events on standard output with one write, each a whole
// line, so that a reader of a pipe has them at once.
class EventWriter {
 public:
  explicit EventWriter(bool json) : json_(json) {}

  void write(std::span<const WatchEvent> events) {
    if (events.empty()) {
      return;
    }
    const auto now = std::chrono::system_clock::now();
    const std::string time = json_ ? utcTimestamp(now) : localTimestamp(platform::localTime(now));
    std::string text;
    if (json_) {
      for (const WatchEvent& event : events) {
        text += eventJsonLine(event, time);
      }
    } else {
      text = eventTableLines(events, time, widths_);
    }
    platform::writeStdout(text);
  }

 private:
  bool json_;
  EventColumnWidths widths_;
};

}  // namespace

int runDiscovery(const Options& options) {
  // A run that ends before it could collect anything still prints a valid
  // (empty) list when asked for JSON.
  const auto nothingFound = [&options] {
    if (options.json) {
      writeJson({}, {}, [](std::string_view piece) { platform::writeStdout(piece); });
    }
    return kNoDevice;
  };
  const std::optional<Listening> listening = listenForAnswers(options);
  if (!listening) {
    return nothingFound();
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
  book.expect(hostsOf(options));
  Collector collector(listening->listener, log, book);
  RoundSender sender(options, log, collector);
  const Asked asked = askInRounds(options, listening->buffer, broadcasts, sender, collector, 0);
  if (asked.sentNone) {
    return nothingFound();
  }

  const std::vector<Note> notes = conflictNotes(book.devices(), &memory);
  const std::pmr::vector<ReportRow> rows = reportRows(book, notes, &memory);
  const ReportStyle style{asked.rounds > 1};
  const OutputSink toStdout = [](std::string_view piece) { platform::writeStdout(piece); };
  if (options.json) {
    writeJson(rows, style, toStdout);
  } else {
    writeTable(rows, style, toStdout);
  }

  RunFacts facts;
  facts.timeout = options.timeout;
  facts.rounds = asked.rounds;
  facts.lastRoundDrops = asked.lastDrops;
  facts.unexpected = collector.unexpected();
  facts.devicesNotKept = book.devicesNotKept();
  facts.malformedNotKept = book.malformedNotKept();
  facts.devices = book.devices().size();
  facts.malformed = rows.size() - facts.devices;
  facts.buffer = listening->buffer;
  if (asked.lastDrops > 0) {
    // Only the advice after lost answers names the limit; reading it costs
    // a file lookup that a run without losses need not pay.
    facts.bufferLimit = platform::receiveBufferLimit();
  }
  const std::string closing = closingMessages(facts);
  if (!closing.empty()) {
    platform::writeStderr(closing);
  }
  return exitStatus(facts);
}

int runWatch(const Options& options) {
  platform::catchStopSignals();
  const std::optional<Listening> listening = listenForAnswers(options);
  if (!listening) {
    return kNoDevice;
  }
  const auto interval = std::max(options.interval, options.timeout);
  Watch watch(options.goneAfter);
  EventWriter writer(options.json);
  std::uint32_t roundsMade = 0;
  while (!platform::stopRequested()) {
    const Clock::time_point start = Clock::now();
    // The interfaces are read again every round: links and their addresses
    // come and go while a watch runs.
    std::vector<Broadcast> broadcasts;
    if (options.networks.empty()) {
      std::optional<std::vector<Broadcast>> found = broadcastsFor(options.port);
      if (found) {
        broadcasts = std::move(*found);
      }
    }
    {
      // What a round collects is given back when it has been reported.
      platform::LargeBlockResource memory;
      RequestLog log(options.networks);
      AnswerBook book({}, &memory);
      book.expect(hostsOf(options));
      Collector collector(listening->listener, log, book);
      RoundSender sender(options, log, collector);
      Asked asked;
      asked.sentNone = true;
      if (!broadcasts.empty() || !options.networks.empty()) {
        asked = askInRounds(options, listening->buffer, broadcasts, sender, collector, roundsMade);
      }
      roundsMade += asked.rounds;
      if (collector.failed()) {
        return kNoDevice;
      }
      if (asked.stopped) {
        break;
      }
      // A round that asked nobody, or lost datagrams, tells nothing of who
      // is absent.
      const std::vector<Note> notes = conflictNotes(book.devices(), &memory);
      const std::pmr::vector<ReportRow> rows = reportRows(book, notes, &memory);
      const RoundSightings heard(rows);
      const std::vector<WatchEvent> events =
          watch.update(heard.sightings(), !asked.sentNone && asked.lastDrops == 0);
      writer.write(events);
    }
    platform::sleepUnlessStopped(start + interval - Clock::now());
  }
  return 0;
}

}  // namespace discover
