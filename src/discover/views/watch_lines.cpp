#include "discover/views/watch_lines.h"

#include <algorithm>

#include "discover/devices/notes.h"
#include "discover/hearing/answer_book.h"
#include "discover/views/columns.h"
#include "discover/views/report.h"
#include "text/json_writer.h"

namespace discover {
namespace {

// A followed device as a row of the report, as a round that heard it alone
// would list it: one path per address, the address heard first as the
// row's own, the links as its VIA.
class DeviceRow {
 public:
  explicit DeviceRow(const WatchedDevice& watched) {
    for (const Heard<platform::IpAddress>& address : watched.addresses) {
      Device& path = paths_.emplace_back();
      path.sender = address.value;
      path.mac = watched.mac;
      path.ips = watched.ips;
      path.milliseconds = watched.milliseconds;
      path.seen = 1;
      path.lastRound = 1;
    }
    if (paths_.empty()) {
      paths_.emplace_back();
    }
    if (paths_.size() > 1) {
      for (const Device& path : paths_) {
        pathOrder_.push_back(&path);
      }
    }
    for (const Heard<std::string>& link : watched.links) {
      via_.push_back(link.value);
    }
    for (const std::string& text : watched.notes) {
      notes_.push_back({0, text});
    }
  }

  ReportRow row() const { return {&paths_.front(), nullptr, notes_, pathOrder_, via_}; }

 private:
  std::vector<Device> paths_;
  std::vector<const Device*> pathOrder_;
  std::vector<std::string_view> via_;  // names in the watched device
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
        text.append(widths.widths[i] - cellWidth(cells[i]), ' ');
      }
    }
    text.push_back('\n');
  }
  return text;
}

std::string eventTerminalLines(std::span<const WatchEvent> events, std::string_view localTime,
                               Screen screen, FitLayout& layout) {
  std::vector<DeviceRow> devices;
  devices.reserve(events.size());
  std::vector<ReportRow> rows;
  for (const WatchEvent& event : events) {
    rows.push_back(devices.emplace_back(event.device).row());
  }
  // The columns of the lines before stay, so that they line up with these.
  const std::vector<const Column*> columns = tableColumns(rows, {}, layout.headers);
  std::vector<FitColumn> fitted{{"  TIME", Give::never}};
  for (const FitColumn& column : fitColumns(columns)) {
    fitted.push_back(column);
  }
  std::vector<FitRow> cells;
  for (std::size_t e = 0; e < events.size(); ++e) {
    constexpr Paint kPaints[] = {Paint::appeared, Paint::changed, Paint::gone};
    std::string when(1, eventMark(events[e].kind));
    when.append(" ").append(localTime);
    FitRow& row = cells.emplace_back();
    row.push_back({std::move(when), kPaints[static_cast<std::size_t>(events[e].kind)]});
    for (FitCell& cell : fitRow(rows[e], columns)) {
      row.push_back(std::move(cell));
    }
  }
  return fitLines(fitted, cells, screen, layout);
}

std::string eventJsonLine(const WatchEvent& event, std::string_view utcTime) {
  const DeviceRow device(event.device);
  std::string line;
  text::JsonWriter json(line);
  json.startObject();
  json.stringField("event", eventName(event.kind));
  json.stringField("time", utcTime);
  writeJsonMembers(json, device.row(), {});
  json.endObject();
  line.push_back('\n');
  return line;
}

}  // namespace discover
