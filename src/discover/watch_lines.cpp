#include "discover/watch_lines.h"

#include <algorithm>
#include <span>

#include "discover/answer_book.h"
#include "discover/notes.h"
#include "discover/report.h"

namespace discover {
namespace {

// A followed device as a row of the report: views into it.
class DeviceRow {
 public:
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

  ReportRow row() const { return {&device_, nullptr, notes_}; }

 private:
  Device device_;
  std::vector<Note> notes_;
};

// The cells a one-round table has for the device.
std::vector<std::string> tableCells(const WatchedDevice& watched) {
  const DeviceRow device(watched);
  const ReportRow row = device.row();
  const std::string table = formatTable(std::span(&row, 1));
  std::string_view line(table);
  line.remove_prefix(line.find('\n') + 1);
  line.remove_suffix(1);
  // The texts between runs of spaces.
  std::vector<std::string> cells;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t gap = line.find("  ", at);
    cells.emplace_back(line.substr(at, gap - at));
    at = gap == std::string_view::npos ? line.size() : line.find_first_not_of(' ', gap);
  }
  return cells;
}

// The display width of a cell: "…" takes three bytes and one column.
std::size_t widthOf(std::string_view cell) {
  constexpr std::string_view kEllipsis = "\u2026";
  return cell.ends_with(kEllipsis) ? cell.size() - kEllipsis.size() + 1 : cell.size();
}

}  // namespace

std::string eventTableLines(std::span<const WatchEvent> events, std::string_view localTime,
                            EventColumnWidths& widths) {
  std::vector<std::vector<std::string>> lines;
  lines.reserve(events.size());
  for (const WatchEvent& event : events) {
    std::vector<std::string>& cells = lines.emplace_back(tableCells(event.device));
    if (widths.widths.size() < cells.size()) {
      widths.widths.resize(cells.size());
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
      widths.widths[i] = std::max(widths.widths[i], widthOf(cells[i]));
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
        text.append(widths.widths[i] - widthOf(cells[i]), ' ');
      }
    }
    text.push_back('\n');
  }
  return text;
}

std::string eventJsonLine(const WatchEvent& event, std::string_view utcTime) {
  const DeviceRow device(event.device);
  const ReportRow row = device.row();
  const std::string array = formatJson(std::span(&row, 1));
  // "[\n  {...}\n]\n": the object without its opening brace.
  const std::string_view members = std::string_view(array).substr(5, array.size() - 5 - 3);
  std::string text = "{\"event\":";
  text.append(jsonString(eventName(event.kind))).append(",\"time\":").append(jsonString(utcTime));
  text.append(",").append(members).append("\n");
  return text;
}

}  // namespace discover
