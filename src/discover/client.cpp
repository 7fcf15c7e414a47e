#include "discover/client.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discover/asking/link_plan.h"
#include "discover/devices/watch.h"
#include "discover/hearing/collector.h"
#include "discover/round.h"
#include "discover/views/formats.h"
#include "discover/views/progress.h"
#include "discover/views/report.h"
#include "discover/views/standard_output.h"
#include "discover/views/summary.h"
#include "platform/atomic_file.h"
#include "platform/console.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "platform/udp.h"

namespace discover {
namespace {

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

// Replaces options.output with `contents`; says on standard error why when
// it cannot, and then gives false.
bool writeOutputFile(const Options& options, std::string_view contents) {
  const auto replaced = platform::replaceFile(options.output, contents);
  if (!replaced) {
    platform::writeStderr(
        "discover: " + platform::fileFailureText(options.output, replaced.error()) + "\n");
  }
  return static_cast<bool>(replaced);
}

// Writes a run's devices (the rows, with malformed answers, for the table and
// JSON) in options.format to standard output through `sink`, or to
// options.output. Gives false when the file could not be written.
bool writeList(std::span<const Device> devices, std::span<const ReportRow> rows, ReportStyle style,
               const Options& options, const OutputSink& sink) {
  std::string text;
  const OutputSink toFile = [&text](std::string_view piece) { text.append(piece); };
  const OutputSink& to = options.output.empty() ? sink : toFile;
  switch (options.format) {
    case Format::table:
      // Fitted and coloured only for a terminal; a file or a pipe gets the
      // plain table.
      if (const auto terminal =
              options.output.empty() ? platform::stdoutTerminal() : std::nullopt) {
        writeTerminalTable(rows, style, {terminal->columns, terminal->colour}, to);
      } else {
        writeTable(rows, style, to);
      }
      break;
    case Format::json:
      writeJson(rows, style, to);
      break;
    case Format::ndjson:
      writeNdjson(rows, style, to);
      break;
    case Format::csv:
    case Format::prometheus:
    case Format::ansible:
      to(formatDevices(devices, options.format, options.targetPort));
      break;
  }
  return options.output.empty() || writeOutputFile(options, text);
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
  // A list that goes to a file leaves it as it was: this run has no list.
  const auto nothingFound = [&options, &output] {
    platform::forgetStopRequests();
    if (const std::string empty = emptyDocument(options.format);
        options.output.empty() && !empty.empty()) {
      output.write(empty);
    }
    return output.failed() ? kOutputFailed : kNoDevice;
  };
  ProgressLine line(platform::stderrIsTerminal());
  const auto plan = planRound(options, &line);
  if (!plan) {
    return plan.error() == kNoDevice ? nothingFound() : plan.error();
  }
  const std::optional<Listening> listening = listenForAnswers(options.bufferBytes);
  if (!listening) {
    return nothingFound();
  }

  int status = kNoDevice;
  askRound(options, *listening, *plan, line, 0, [&](const RoundHeard& heard) {
    line.clear();
    reportLinks(plan->links(), heard.collector.linkAnswers());
    if (heard.asked.sentNone) {
      status = nothingFound();
      return;
    }
    const std::span<const Device> devices = heard.devices.devices();
    const std::pmr::vector<ReportRow> rows = reportRows(heard.devices, heard.memory);
    const ReportStyle style{heard.asked.rounds > 1};
    platform::forgetStopRequests();
    const bool listWritten = writeList(devices, rows, style, options, toStdout);

    RunFacts facts;
    facts.timeout = options.timeout;
    facts.rounds = heard.asked.rounds;
    facts.lastRoundDrops = heard.asked.lastDrops;
    facts.unexpected = heard.collector.unexpected();
    facts.devicesNotKept = heard.book.devicesNotKept();
    facts.malformedNotKept = heard.book.malformedNotKept();
    facts.devices = devices.size();
    facts.malformed = heard.devices.malformed().size();
    facts.buffer = listening->buffer;
    // A list given up while it was written (nobody read it) is cut short.
    facts.interrupted = heard.asked.stopped || output.abandoned();
    if (heard.asked.lastDrops > 0) {
      // Only the advice after lost answers names the limit; reading it costs
      // a file lookup that a run without losses need not pay.
      facts.bufferLimit = platform::receiveBufferLimit();
    }
    std::vector<platform::IpAddress> answered;
    for (const Answer& answer : heard.book.answers()) {
      answered.push_back(answer.sender);
    }
    for (const Malformed& odd : heard.book.malformed()) {
      answered.push_back(odd.sender);
    }
    std::string closing =
        silentHostMessages(options.networks, answered, plan->interfaces) + closingMessages(facts);
    if (line.enabled()) {
      closing += doneLine(devices.size(), plan->links(), hostsOf(options), heard.asked.rounds,
                          Clock::now() - runStart);
    }
    if (!closing.empty()) {
      platform::writeStderr(closing);
    }
    status = output.failed() || !listWritten ? kOutputFailed : exitStatus(facts);
  });
  return status;
}

int runWatch(const Options& options) {
  platform::catchStopSignals();
  const std::optional<Listening> listening = listenForAnswers(options.bufferBytes);
  if (!listening) {
    return kNoDevice;
  }
  const auto interval = std::max(options.interval, options.timeout);
  const LinkChoice links{options.families, options.interfaces};
  Watch watch(options.goneAfter);
  StandardOutput output;
  EventWriter writer(options.format == Format::json || options.format == Format::ndjson, output);
  ProgressLine noLine(false);  // the watch's output is its events
  std::uint32_t roundsMade = 0;
  bool fileWritten = false;
  while (!platform::stopRequested()) {
    const Clock::time_point start = Clock::now();
    // The interfaces are read again every round: links and their addresses
    // come and go while a watch runs. A round without a plan asks nobody.
    auto planned = planRound(options, nullptr);
    if (!planned && planned.error() == kCommandLineError && roundsMade == 0) {
      return kCommandLineError;
    }
    RoundPlan plan;
    if (planned) {
      plan = std::move(*planned);
    } else {
      // Nothing to ask now; the links are watched for one that can be.
      plan.askLinks = options.networks.empty();
    }
    std::optional<int> ended;
    askRound(options, *listening, plan, noLine, roundsMade, [&](const RoundHeard& heard) {
      if (heard.collector.failed()) {
        ended = kNoDevice;
        return;
      }
      if (heard.asked.stopped) {
        ended = 0;
        return;
      }
      if (roundsMade == 0) {
        // How the links were asked, when one of them is silent at the start.
        reportLinks(plan.links(), heard.collector.linkAnswers());
      }
      roundsMade += std::max<std::uint32_t>(heard.asked.rounds, 1);
      // A round that asked nobody, or lost datagrams, tells nothing of who
      // is absent.
      const std::vector<WatchEvent> events = watch.update(
          heard.devices.devices(), !heard.asked.sentNone && heard.asked.lastDrops == 0);
      writer.write(events);
      if (output.failed()) {
        ended = kOutputFailed;
        return;
      }
      // The file is there after the first round, whatever it found, so
      // that its reader can start.
      if (!options.output.empty() && (!events.empty() || !fileWritten)) {
        const FollowedDevices followed(watch.devices());
        if (!writeOutputFile(
                options, formatDevices(followed.devices(), options.format, options.targetPort))) {
          ended = kOutputFailed;
          return;
        }
        fileWritten = true;
      }
    });
    if (ended) {
      return *ended;
    }
    waitForNextRound(start + interval, plan.askLinks ? &plan.plan : nullptr, links);
  }
  return 0;
}

}  // namespace discover
