#pragma once

// Standard output of a run: the list, or a watch's events.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "discover/devices/watch.h"
#include "discover/views/complaints.h"
#include "discover/views/watch_lines.h"
#include "platform/console.h"
#include "platform/errno_text.h"
#include "platform/local_time.h"
#include "platform/terminal.h"

namespace discover {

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

}  // namespace discover
