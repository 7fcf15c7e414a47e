#include "discover/client.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "discover/asking/on_link.h"
#include "discover/asking/targets.h"
#include "discover/devices/device.h"
#include "discover/devices/watch.h"
#include "discover/hearing/answer_book.h"
#include "discover/hearing/owed_answers.h"
#include "discover/hearing/request_log.h"
#include "discover/views/progress.h"
#include "discover/views/report.h"
#include "discover/views/summary.h"
#include "discover/views/watch_lines.h"
#include "platform/console.h"
#include "platform/errno_text.h"
#include "platform/large_blocks.h"
#include "platform/local_time.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "platform/udp.h"
#include "platform/udp_send.h"
#include "platform/wait.h"
#include "protocol/discovery.h"
#include "text/escape.h"

namespace discover {
namespace {

using Clock = std::chrono::steady_clock;

// Datagrams read per system call.
constexpr std::size_t kBatchSize = 64;

void complain(std::string_view message) {
  platform::writeStderr("discover: " + std::string(message) + "\n");
}

// A socket failure as a line of plain ASCII: the addresses it names may carry
// a zone, an interface name, which may hold any byte; escaped as the address
// column escapes it.
std::string shownFailure(const platform::SocketFailure& failure) {
  return text::escapeBytes(platform::failureText(failure));
}

// The same on a line of its own, below the progress line.
void complain(ProgressLine& line, std::string_view message) {
  line.clear();
  complain(message);
}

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

// The host's interfaces; nullopt after complaining when they cannot be read
// and are `needed`, none when they are not.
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

// The plan of `interfaces` for the options.
RequestPlan planFor(std::span<const Interface> interfaces, const Options& options) {
  return planRequests(interfaces, options.families, options.interfaces);
}

// Reads the interfaces and plans again until no link waits for anything
// (see LinkRequest::awaited), kReadyWait has passed or a stop is requested,
// saying on `line` what it waits for. What is still awaited then is a fault
// to tell (stopAwaiting).
void waitUntilReady(RequestPlan& plan, std::vector<Interface>& interfaces, const Options& options,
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
    plan = planFor(interfaces, options);
  }
  line.setWaiting({});
  line.clear();
  stopAwaiting(plan.links);
}

// How the links are asked, or the exit status after complaining: an
// interface chosen that does not exist is a command-line error; no interface
// to ask finds no device. Waits for links that are not ready yet when
// `line` is given (a plain run; a watch asks them as soon as they are).
base::Result<RequestPlan, int> linkPlanFor(std::vector<Interface>& interfaces,
                                           const Options& options, ProgressLine* line) {
  RequestPlan plan = planFor(interfaces, options);
  for (const std::string& name : plan.unknown) {
    complain("invalid -interface value " + text::quoteText(name) + ": no such interface");
  }
  if (!plan.unknown.empty()) {
    return base::Failed{kCommandLineError};
  }
  if (line != nullptr) {
    waitUntilReady(plan, interfaces, options, *line);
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

// Says how each link was asked, when one gave no answer or one was left out
// for a fault (LinkRequest::troubled), so that an empty or short list can be
// explained.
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
  void readWaiting() {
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

  // Reads datagrams as they come until `until`, or until a stop is
  // requested; what waits then is still read.
  void readUntil(Clock::time_point until) {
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
                        Instant arrival, std::uint32_t arrivedBy) {
    const std::uint32_t link =
        arrivedBy != 0 ? arrivedBy : linkOfSender(links_, sender).value_or(0);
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

// How long a send waits for room in a send buffer that the system keeps
// full (a device queue that does not drain): past it the requests that do
// not fit are failures. Datagrams waiting for a neighbour give their room
// back within some three seconds.
constexpr std::chrono::seconds kMostWaitForRoom{10};
// How often a full send buffer is tried again, reading answers meanwhile.
constexpr std::chrono::milliseconds kRoomRetry{5};

// One round's requests: those on the links at once, those that ask the
// hosts of the networks named on a link (OnLinkAsk) at once, the other hosts
// of the networks paced at `rate` per second, reading answers meanwhile. All
// leave through one sender, many per system call that never waits, and each
// is noted as sent when the call that took it began, so that MS counts from
// when it left.
class RoundSender {
 public:
  RoundSender(const Options& options, RequestLog& log, Collector& collector,
              std::vector<OnLinkAsk> asks)
      : options_(options),
        log_(log),
        collector_(collector),
        line_(collector.line()),
        asks_(std::move(asks)) {
    for (std::size_t i = 0; i < log_.networks().size(); ++i) {
      sweeps_.push_back(hostsAskedOneByOne(i, hostCount(log_.networks()[i]), asks_));
    }
  }

  // Returns how many requests went out.
  std::size_t send(std::uint32_t round, std::span<const LinkRequest> links) {
    return sendLinks(round, links) + sendOnLink(round) + sweep(round);
  }

  // The requests of a round but those on the links.
  std::uint64_t requestsToHosts() const {
    std::uint64_t requests = onLinkRequests();
    for (const std::vector<HostRange>& ranges : sweeps_) {
      for (const HostRange& range : ranges) {
        requests += std::uint64_t{range.last} - range.first + 1;
      }
    }
    return requests;
  }

  // The most requests of a round but those on the links that one device
  // can hear: one per ask on a link, and one of its own.
  std::uint64_t requestsToHostsPerDevice() const {
    const bool oneByOne = requestsToHosts() > onLinkRequests();
    return onLinkRequests() + (oneByOne ? 1 : 0);
  }

 private:
  // One IPv4 broadcast per network of each link, leaving by it, and the
  // all-nodes multicast on it.
  std::size_t sendLinks(std::uint32_t round, std::span<const LinkRequest> links) {
    std::vector<platform::Destination> destinations;
    for (const LinkRequest& link : links) {
      for (const platform::IpAddress& broadcast : link.broadcasts) {
        destinations.push_back({{broadcast, options_.port}, link.index});
      }
      if (link.multicast) {
        destinations.push_back({{allNodesOn(link), options_.port}, 0});
      }
    }
    return sendAll(
        destinations,
        [&](std::size_t i, Request sent) {
          const platform::Destination& destination = destinations[i];
          if (destination.to.ip.isV4()) {
            log_.noteBroadcast(destination.interfaceIndex, sent);
          } else {
            log_.noteMulticast(destination.to.ip.scopeId, sent);
          }
        },
        round);
  }

  // The asks of the hosts on a link, one request for those that are the
  // same request.
  std::size_t sendOnLink(std::uint32_t round) {
    std::vector<platform::Destination> destinations;
    std::vector<std::size_t> firstAsk;  // of each destination
    for (std::size_t i = 0; i < asks_.size(); ++i) {
      if (isFirstOfItsRequest(i)) {
        const OnLinkAsk& ask = asks_[i];
        destinations.push_back({{ask.destination, options_.port}, ask.linkIndex, ask.source});
        firstAsk.push_back(i);
      }
    }
    return sendAll(
        destinations,
        [&](std::size_t d, Request sent) {
          const OnLinkAsk& request = asks_[firstAsk[d]];
          log_.noteLinkWide(request.linkIndex, sent);
          for (const OnLinkAsk& ask : asks_) {
            if (ask.sameRequest(request)) {
              for (std::uint32_t host = ask.firstHost; host <= ask.lastHost; ++host) {
                log_.noteSent(ask.network, host, sent);
              }
            }
          }
        },
        round);
  }

  bool isFirstOfItsRequest(std::size_t i) const {
    return std::none_of(asks_.begin(), asks_.begin() + static_cast<std::ptrdiff_t>(i),
                        [&](const OnLinkAsk& before) { return before.sameRequest(asks_[i]); });
  }

  std::uint64_t onLinkRequests() const {
    std::uint64_t requests = 0;
    for (std::size_t i = 0; i < asks_.size(); ++i) {
      requests += isFirstOfItsRequest(i) ? 1 : 0;
    }
    return requests;
  }

  // Sends to every destination at once, each failure said on a line of its
  // own, and notes each that went out (`noteSent(index, request)`).
  template <typename NoteSent>
  std::size_t sendAll(std::span<const platform::Destination> destinations, NoteSent noteSent,
                      std::uint32_t round) {
    std::size_t sent = 0;
    for (std::size_t at = 0; at < destinations.size();) {
      Instant left{};
      const auto request = sendNow(destinations.subspan(at), left);
      if (!request) {
        complain(line_, shownFailure(request.error()));
        ++at;
        ++line_.progress().sent;
        continue;
      }
      const Request made{left, round};
      line_.progress().sent += *request;
      for (std::size_t i = at; i < at + *request; ++i) {
        noteSent(i, made);
      }
      at += *request;
      sent += *request;
    }
    return sent;
  }

  // Sends as DatagramSender::send does; when the send buffer is full, tries
  // again, reading answers meanwhile, for at most kMostWaitForRoom, or until
  // a stop is requested (then the failure stands). `left` is when the call
  // that sent began: the requests left then, or a few microseconds later
  // (the call never waits), so that no answer seems sooner than it was.
  base::Result<std::size_t, platform::SocketFailure> sendNow(
      std::span<const platform::Destination> destinations, Instant& left) {
    const Clock::time_point giveUp = Clock::now() + kMostWaitForRoom;
    while (true) {
      left = collector_.now();
      auto request = sender_.send(destinations, protocol::kRequest);
      const bool full =
          !request && (request.error().error == EAGAIN || request.error().error == EWOULDBLOCK);
      if (!full || roomGivenUp_ || platform::stopRequested()) {
        return request;
      }
      if (Clock::now() >= giveUp) {
        roomGivenUp_ = true;  // the rest of the run does not wait again
        return request;
      }
      collector_.readUntil(Clock::now() + kRoomRetry);
    }
  }

  // Every host of every network that is asked one by one, paced.
  std::size_t sweep(std::uint32_t round) {
    sweepStart_ = Clock::now();
    asked_ = 0;
    std::size_t sent = 0;
    for (std::size_t i = 0; i < sweeps_.size(); ++i) {
      sent += sweepNetwork(round, i);
    }
    return sent;
  }

  // The hosts of network `i` asked one by one, in batches of those that are
  // due.
  std::size_t sweepNetwork(std::uint32_t round, std::size_t i) {
    const Network& network = log_.networks()[i];
    const bool single = network.prefix == (network.base.isV4() ? 32 : 128);
    std::uint64_t failures = 0;
    std::string firstFailure;
    std::size_t sent = 0;
    std::vector<platform::Destination> batch;
    for (const HostRange& range : sweeps_[i]) {
      const std::uint64_t end = std::uint64_t{range.last} + 1;
      for (std::uint64_t host = range.first; host < end && !platform::stopRequested();) {
        const std::size_t due = std::min<std::uint64_t>(waitUntilDue(), end - host);
        batch.clear();
        for (std::uint64_t h = host; h < host + due; ++h) {
          batch.push_back({{hostAt(network, static_cast<std::uint32_t>(h)), options_.port}, 0});
        }
        Instant left{};
        const auto request = sendNow(batch, left);
        const std::size_t done = request ? *request : 1;
        if (request) {
          const Request made{left, round};
          for (std::uint64_t h = host; h < host + done; ++h) {
            log_.noteSent(i, static_cast<std::uint32_t>(h), made);
          }
          sent += done;
        } else if (single) {
          complain(line_, shownFailure(request.error()));
        } else if (failures++ == 0) {
          firstFailure = shownFailure(request.error());
        }
        host += done;
        asked_ += done;
        line_.progress().sent += done;
      }
    }
    if (failures > 0) {
      complain(line_, text::escapeBytes(networkText(network)) + ": requests not sent: " +
                          std::to_string(failures) + " (the first: " + firstFailure + ")");
    }
    return sent;
  }

  // Waits, reading answers, until the round's next request is due, and gives
  // how many are due by then (at most one batch). A sweep that falls behind
  // its rate reads the answers waiting after every batch.
  std::size_t waitUntilDue() {
    const std::uint64_t rate = options_.rate;
    const auto due = sweepStart_ + std::chrono::nanoseconds(asked_ * 1'000'000'000 / rate);
    if (const Clock::time_point current = Clock::now(); current < due) {
      collector_.readUntil(due);
    } else {
      collector_.readWaiting();
      collector_.showProgress(current);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - sweepStart_);
    const std::uint64_t dueBy =
        static_cast<std::uint64_t>(elapsed.count()) * rate / 1'000'000'000 + 1;
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(dueBy - std::min(dueBy, asked_), 1, platform::kMaxSendBatch));
  }

  const Options& options_;
  RequestLog& log_;
  Collector& collector_;
  ProgressLine& line_;
  std::vector<OnLinkAsk> asks_;
  std::vector<std::vector<HostRange>> sweeps_;  // per network, the hosts asked one by one
  platform::DatagramSender sender_;
  Clock::time_point sweepStart_;
  std::uint64_t asked_ = 0;   // requests of the round's sweep so far
  bool roomGivenUp_ = false;  // a send buffer stayed full for kMostWaitForRoom
};

// The listener of a run, with the receive buffer it got and the slots it is
// read into. The slots (some 4 MiB) serve every round of a watch: taken and
// given back each round, they would leave the heap a little larger each time.
struct Listening {
  platform::Listener listener;
  platform::ReceiveBuffer buffer;
  std::unique_ptr<platform::DatagramBatch> batch;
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
  Listening result{std::move(*listening),
                   {options.bufferBytes, 0, false},
                   std::make_unique<platform::DatagramBatch>(kBatchSize)};
  // Without the buffer or the drop count the run goes on: it may lose more,
  // or not know that it did, and says why.
  if (const auto set = platform::setReceiveBuffer(result.listener, options.bufferBytes); set) {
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

// The requests on the links of one round.
std::uint64_t linkRequests(std::span<const LinkRequest> links) {
  std::uint64_t requests = 0;
  for (const LinkRequest& link : links) {
    requests += link.broadcasts.size() + (link.multicast ? 1 : 0);
  }
  return requests;
}

// The closing line for a terminal, naming the links asked; empty when no
// device answered.
std::string doneLine(std::size_t devices, std::span<const LinkRequest> links, std::uint64_t hosts,
                     std::uint32_t rounds, Clock::duration elapsed) {
  std::vector<std::string> names;
  for (const LinkRequest& link : links) {
    if (link.asked()) {
      names.push_back(linkNameText(link.name));
    }
  }
  const std::string done =
      doneText({devices, hosts, names, rounds,
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed)});
  return done.empty() ? done : "discover: " + done + "\n";
}

std::uint64_t hostsOf(const Options& options) {
  std::uint64_t hosts = 0;
  for (const Network& network : options.networks) {
    hosts += hostCount(network);
  }
  return hosts;
}

// What a run, or a round of a watch, collects into and asks with: its
// memory (given back when it goes), its requests, its answers, their reader
// and the requests' sender.
struct Collection {
  Collection(const Options& options, const Listening& listening, std::span<const LinkRequest> links,
             std::vector<OnLinkAsk> asks, ProgressLine& line)
      : log(options.networks),
        book({}, &memory),
        collector(listening.listener, *listening.batch, log, book, links, line),
        sender(options, log, collector, std::move(asks)) {
    book.expect(hostsOf(options));
  }

  // Everything that grows with the number of devices lives in large blocks.
  platform::LargeBlockResource memory;
  RequestLog log;
  AnswerBook book;
  Collector collector;
  RoundSender sender;
};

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
                  std::span<const LinkRequest> links, RoundSender& sender, Collector& collector,
                  std::uint32_t roundsBefore) {
  Asked asked;
  std::uint32_t planned = options.rounds;
  while (asked.rounds < planned && !collector.failed()) {
    const std::uint32_t round = ++asked.rounds;
    collector.line().progress() = {round, planned, 0,
                                   linkRequests(links) + sender.requestsToHosts(),
                                   collector.line().progress().devices};
    collector.readWaiting();
    const std::uint32_t dropsBefore = collector.drops();
    const Clock::time_point roundStart = Clock::now();
    collector.owed().start(linkRequests(links) + sender.requestsToHostsPerDevice());
    const std::size_t sent = sender.send(round, links);
    if (round == 1 && sent == 0 && !platform::stopRequested()) {
      asked.sentNone = true;
      return asked;
    }
    const Clock::time_point roundEnd = std::max(roundStart, Clock::now()) + options.timeout;
    collector.readUntil(roundEnd);
    // A device that heard several of the round's requests answers them one
    // after another: they are awaited while they keep coming.
    const Clock::time_point latest = collector.owed().latest(roundEnd);
    for (auto until = collector.owed().awaitedUntil();
         until && *until > Clock::now() && Clock::now() < latest && !platform::stopRequested() &&
         !collector.failed();
         until = collector.owed().awaitedUntil()) {
      collector.readUntil(std::min(*until, latest));
    }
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
      collector.line().clear();
      platform::writeStderr(roundDropMessage(roundsBefore + round, asked.lastDrops, buffer, again));
    }
  }
  return asked;
}

// Standard output, for the list and the events. The first write that fails
// is said on standard error and ends the output: nothing after it is
// written, as the reader could not tell what is missing. A write given up
// for a stop request ends it too, silently (nobody was reading).
class StandardOutput {
 public:
  void write(std::string_view piece) {
    if (ended()) {
      return;
    }
    const auto written = platform::writeStdoutUnlessStopped(piece);
    if (!written) {
      failed_ = true;
      complain("cannot write to standard output: " + platform::errnoText(written.error()));
    } else if (*written == platform::Written::abandoned) {
      abandoned_ = true;
    }
  }

  bool failed() const { return failed_; }
  bool abandoned() const { return abandoned_; }
  bool ended() const { return failed_ || abandoned_; }

 private:
  bool failed_ = false;
  bool abandoned_ = false;
};

// Writes a round's events on standard output with one write, each a whole
// line, so that a reader of a pipe has them at once.
class EventWriter {
 public:
  EventWriter(bool json, StandardOutput& output)
      : json_(json), terminal_(!json && platform::stdoutTerminal()), output_(output) {}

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
    } else if (const auto terminal = terminal_ ? platform::stdoutTerminal() : std::nullopt) {
      // Its width is read again each time: the window may have been resized.
      text = eventTerminalLines(events, time, {terminal->columns, terminal->colour}, layout_);
    } else {
      text = eventTableLines(events, time, widths_);
    }
    output_.write(text);
  }

 private:
  bool json_;
  bool terminal_;  // standard output was a terminal when the watch started
  StandardOutput& output_;
  EventColumnWidths widths_;
  FitLayout layout_;
};

// Sleeps until `next`, or until a stop is requested. With `asked`, the plan
// of the round before, it looks at the links every kWatchPoll and ends early
// when a link can be asked over a family it was not: one that came up, or
// whose address became usable, is asked as soon as it can be.
void waitForNextRound(Clock::time_point next, const RequestPlan* asked, const Options& options) {
  for (Clock::time_point now = Clock::now(); now < next && !platform::stopRequested();
       now = Clock::now()) {
    platform::sleepUnlessStopped(asked ? std::min<Clock::duration>(kWatchPoll, next - now)
                                       : next - now);
    if (asked == nullptr) {
      continue;
    }
    const auto read = readInterfaces();
    if (read && asksMore(asked->links, planFor(*read, options).links)) {
      return;
    }
  }
}

}  // namespace

int runDiscovery(const Options& options) {
  const Clock::time_point runStart = Clock::now();
  // From here on an interrupted run still prints what it collected.
  platform::catchStopSignals();
  // A run that ends before it could collect anything still prints a valid
  // (empty) list when asked for JSON.
  StandardOutput output;
  const OutputSink toStdout = [&output](std::string_view piece) { output.write(piece); };
  // Writing the list heeds only a stop requested while it is written: one
  // that came before asked for this very list.
  const auto nothingFound = [&options, &toStdout, &output] {
    platform::forgetStopRequests();
    if (options.json) {
      writeJson({}, {}, toStdout);
    }
    return output.failed() ? kOutputFailed : kNoDevice;
  };
  // The interfaces name the links that answers come by and tell what keeps
  // IPv4 from a device; without hosts named they are what is asked.
  const bool askLinks = options.networks.empty();
  std::optional<std::vector<Interface>> interfaces = interfacesFor(askLinks);
  if (!interfaces) {
    return nothingFound();
  }
  ProgressLine line(platform::stderrIsTerminal());
  RequestPlan plan;
  if (askLinks) {
    auto found = linkPlanFor(*interfaces, options, &line);
    if (!found) {
      return found.error() == kNoDevice ? nothingFound() : found.error();
    }
    plan = std::move(*found);
  } else {
    plan = planRequests(*interfaces, {}, {});
  }
  const std::span<const LinkRequest> links =
      askLinks ? std::span<const LinkRequest>(plan.links) : std::span<const LinkRequest>();
  const std::optional<Listening> listening = listenForAnswers(options);
  if (!listening) {
    return nothingFound();
  }

  Collection run(options, *listening, plan.links, onLinkAsks(options.networks, *interfaces), line);
  const Asked asked = askInRounds(options, listening->buffer, links, run.sender, run.collector, 0);
  line.clear();
  reportLinks(links, run.collector.linkAnswers());
  if (asked.sentNone) {
    return nothingFound();
  }

  const RoundDevices devices(run.book, *interfaces, &run.memory);
  const std::pmr::vector<ReportRow> rows = reportRows(devices, &run.memory);
  const ReportStyle style{asked.rounds > 1};
  platform::forgetStopRequests();
  if (options.json) {
    writeJson(rows, style, toStdout);
  } else if (const auto terminal = platform::stdoutTerminal()) {
    writeTerminalTable(rows, style, {terminal->columns, terminal->colour}, toStdout);
  } else {
    writeTable(rows, style, toStdout);
  }

  RunFacts facts;
  facts.timeout = options.timeout;
  facts.rounds = asked.rounds;
  facts.lastRoundDrops = asked.lastDrops;
  facts.unexpected = run.collector.unexpected();
  facts.devicesNotKept = run.book.devicesNotKept();
  facts.malformedNotKept = run.book.malformedNotKept();
  facts.devices = devices.devices().size();
  facts.malformed = devices.malformed().size();
  facts.buffer = listening->buffer;
  // A list given up while it was written (nobody read it) is cut short.
  facts.interrupted = asked.stopped || output.abandoned();
  if (asked.lastDrops > 0) {
    // Only the advice after lost answers names the limit; reading it costs
    // a file lookup that a run without losses need not pay.
    facts.bufferLimit = platform::receiveBufferLimit();
  }
  std::string closing = closingMessages(facts);
  if (line.enabled()) {
    closing += doneLine(devices.devices().size(), links, hostsOf(options), asked.rounds,
                        Clock::now() - runStart);
  }
  if (!closing.empty()) {
    platform::writeStderr(closing);
  }
  return output.failed() ? kOutputFailed : exitStatus(facts);
}

int runWatch(const Options& options) {
  platform::catchStopSignals();
  const std::optional<Listening> listening = listenForAnswers(options);
  if (!listening) {
    return kNoDevice;
  }
  const auto interval = std::max(options.interval, options.timeout);
  Watch watch(options.goneAfter);
  StandardOutput output;
  EventWriter writer(options.json, output);
  std::uint32_t roundsMade = 0;
  while (!platform::stopRequested()) {
    const Clock::time_point start = Clock::now();
    // The interfaces are read again every round: links and their addresses
    // come and go while a watch runs. A round without a plan asks nobody.
    const bool askLinks = options.networks.empty();
    std::optional<std::vector<Interface>> interfaces = interfacesFor(askLinks);
    RequestPlan plan;
    bool planned = interfaces.has_value();
    if (interfaces && askLinks) {
      auto found = linkPlanFor(*interfaces, options, nullptr);
      if (found) {
        plan = std::move(*found);
      } else if (found.error() == kCommandLineError && roundsMade == 0) {
        return kCommandLineError;
      } else {
        planned = false;
      }
    } else if (interfaces) {
      plan = planRequests(*interfaces, {}, {});
    }
    const std::span<const LinkRequest> links =
        askLinks ? std::span<const LinkRequest>(plan.links) : std::span<const LinkRequest>();
    {
      // What a round collects is given back when it has been reported.
      ProgressLine noLine(false);  // the watch's output is its events
      Collection round(
          options, *listening, plan.links,
          interfaces ? onLinkAsks(options.networks, *interfaces) : std::vector<OnLinkAsk>{},
          noLine);
      Asked asked;
      asked.sentNone = true;
      if (planned) {
        asked = askInRounds(options, listening->buffer, links, round.sender, round.collector,
                            roundsMade);
      }
      if (round.collector.failed()) {
        return kNoDevice;
      }
      if (asked.stopped) {
        break;
      }
      if (roundsMade == 0) {
        // How the links were asked, when one of them is silent at the start.
        reportLinks(links, round.collector.linkAnswers());
      }
      roundsMade += std::max<std::uint32_t>(asked.rounds, 1);
      // A round that asked nobody, or lost datagrams, tells nothing of who
      // is absent.
      const RoundDevices heard(
          round.book,
          interfaces ? std::span<const Interface>(*interfaces) : std::span<const Interface>(),
          &round.memory);
      writer.write(watch.update(heard.devices(), !asked.sentNone && asked.lastDrops == 0));
      if (output.failed()) {
        return kOutputFailed;
      }
    }
    waitForNextRound(start + interval, askLinks ? &plan : nullptr, options);
  }
  return 0;
}

}  // namespace discover
