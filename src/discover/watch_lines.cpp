/*
 * Renders watch events as padded table lines or as JSON lines. For each event, DeviceRow builds a
 * stand-alone Device from the watched record and hands it to the report's cell and JSON helpers.
 * The caller's EventColumnWidths carries column widths across calls, so later lines align with
 * earlier ones.
 */
#include "discover/watch_lines.h"

#include <algorithm>

#include "discover/answer_book.h"
#include "discover/columns.h"
#include "discover/notes.h"
#include "discover/report.h"
#include "text/escape.h"

namespace discover {
namespace {

// A followed device as a row of the report, as a round that heard it alone
// would list it: views into the device.
class DeviceRow {
 public:
  // Only the first of the watched addresses becomes the sender. seen and lastRound are both 1, as
  // for a device heard in a single round.
  explicit DeviceRow(const WatchedDevice& watched) {
    if (!watched.addresses.empty()) {
      device_.sender = watched.addresses.front().value;
    }
    device_.mac = watched.mac;
    device_.ips = watched.ips;
    device_.milliseconds = watched.milliseconds;
    device_.seen = 1;
    device_.lastRound = 1;
    for (const std::string& text : watched.notes) {
      notes_.push_back({0, text});
    }
  }

  // The row holds pointers into this object, so it is valid only while the DeviceRow lives.
  ReportRow row() const { return {&device_, nullptr, notes_}; }

 private:
  Device device_;
  std::vector<Note> notes_;
};

}  // namespace

std::string eventTableLines(std::span<const WatchEvent> events, std::string_view localTime,
                            EventColumnWidths& widths) {
  std::vector<std::vector<std::string>> lines;
  lines.reserve(events.size());
  for (const WatchEvent& event : events) {
    const DeviceRow device(event.device);
    std::vector<std::string>& cells = lines.emplace_back(tableCells(device.row(), {}));
    if (widths.widths.size() < cells.size()) {
      widths.widths.resize(cells.size());
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
      widths.widths[i] = std::max(widths.widths[i], cellWidth(cells[i]));
    }
  }
  std::string text;
  for (std::size_t e = 0; e < events.size(); ++e) {
    const std::vector<std::string>& cells = lines[e];
    text.push_back(eventMark(events[e].kind));
    text.append(" ").append(localTime);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      text.append("  ").append(cells[i]);
      if (i + 1 < cells.size()) {
        // The last cell is not padded, and the subtraction cannot underflow because each width
        // already includes this cell.
        text.append(widths.widths[i] - cellWidth(cells[i]), ' ');
      }
    }
    text.push_back('\n');
  }
  return text;
}

std::string eventJsonLine(const WatchEvent& event, std::string_view utcTime) {
  const DeviceRow device(event.device);
  // The object is built by hand: the braces, and the comma before the device's members, come from
  // here.
  std::string line = "{\"event\":";
  text::appendJsonString(line, eventName(event.kind));
  line.append(",\"time\":");
  text::appendJsonString(line, utcTime);
  line.append(",");
  appendJsonMembers(line, device.row(), {});
  line.append("}\n");
  return line;
}

}  // namespace discover
