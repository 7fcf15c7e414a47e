/*
 * Turns watch events into output lines in three forms: padded table text, terminal text laid out
 * by fitLines, and one JSON object per line. Each event's device is wrapped in a WatchedView and
 * passed to the report's column helpers (tableCells, fitRow, writeJsonMembers) as a one-device
 * row. For a changed event, the earlier device is compared with the current one member by member.
 * beforeText writes the differences as a "(was ...)" suffix, and writeBefore writes them as a
 * "before" JSON object. The caller keeps EventColumnWidths or FitLayout between calls, so that
 * later batches line up with earlier ones.
 */
#include "discover/views/watch_lines.h"

#include <algorithm>
#include <functional>

#include "discover/asking/targets.h"
#include "discover/hearing/answer_book.h"
#include "discover/views/columns.h"
#include "discover/views/report.h"
#include "text/escape.h"
#include "text/json_writer.h"

namespace discover {
namespace {

std::string addressText(const platform::IpAddress& address) {
  return platform::ipText(address);
}

// A list of texts for a person: joined by "," (`separator`), "-" for none.
template <typename List, typename Text>
std::string shownList(const List& list, Text textOf, std::string_view separator = ",") {
  // For example, {"a","b"} gives "a,b", and an empty list gives "-".
  std::string text;
  for (const auto& item : list) {
    // The separator goes in only once text holds something, so the first item gets none.
    text.append(text.empty() ? "" : separator).append(textOf(item));
  }
  return text.empty() ? "-" : text;
}

// What a changed device showed before, where it differs from now, as
// "(was ADDRESS 192.0.2.21; IPV4 192.0.2.21)": the address, the addresses it
// answered from (when the address stayed), IPv4 list, links and notes.
std::string beforeText(const Device& now, const Device& before) {
  std::vector<std::string> parts;
  const auto sameAddresses = [](std::span<const platform::IpAddress> a,
                                std::span<const platform::IpAddress> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameSender);
  };
  // The address list is compared only when the main address stayed the same, so a changed address
  // hides any change in the list.
  if (!sameSender(now.address(), before.address())) {
    parts.push_back("ADDRESS " + text::escapeBytes(addressText(before.address())));
  } else if (!sameAddresses(now.addresses, before.addresses)) {
    parts.push_back("ADDRESSES " + text::escapeBytes(shownList(before.addresses, addressText)));
  }
  if (!std::ranges::equal(now.ips, before.ips)) {
    parts.push_back("IPV4 " + shownList(before.ips, ipv4Text));
  }
  if (!std::ranges::equal(now.via, before.via)) {
    parts.push_back("VIA " + shownList(before.via, linkNameText));
  }
  if (!std::ranges::equal(now.notes, before.notes)) {
    parts.push_back("NOTE " + shownList(before.notes, std::identity{}, "; "));
  }
  // For example, two differing parts give "(was ADDRESS x; IPV4 -)". With none, the result is
  // empty, so callers append nothing.
  return parts.empty() ? "" : "(was " + shownList(parts, std::identity{}, "; ") + ")";
}

// The members of a changed device's "before" object, those that differ, as
// "before":{...}; nothing when none does.
void writeBefore(text::JsonWriter& json, const Device& now, const Device& before) {
  // The row points at the earlier device, so column.json writes the old values.
  const ReportRow row{&before};
  bool started = false;
  // Walking reportColumns puts the "before" members in the report's column order. Only the five
  // keys tested below can differ; every other column is skipped.
  for (const Column& column : reportColumns()) {
    const bool differs =
        (column.key == "address" && !sameSender(now.address(), before.address())) ||
        (column.key == "addresses" &&
         !std::equal(now.addresses.begin(), now.addresses.end(), before.addresses.begin(),
                     before.addresses.end(), sameSender)) ||
        (column.key == "ips" && !std::ranges::equal(now.ips, before.ips)) ||
        (column.key == "via" && !std::ranges::equal(now.via, before.via)) ||
        (column.key == "notes" && !std::ranges::equal(now.notes, before.notes));
    if (!differs) {
      continue;
    }
    // The object is opened only at the first difference, so no empty "before":{} is written.
    if (!started) {
      json.key("before");
      json.startObject();
      started = true;
    }
    json.key(column.key);
    column.json(row, json);
  }
  if (started) {
    json.endObject();
  }
}

}  // namespace

std::string eventTableLines(std::span<const WatchEvent> events, std::string_view localTime,
                            EventColumnWidths& widths) {
  std::vector<std::vector<std::string>> lines;
  lines.reserve(events.size());
  std::vector<std::string> befores;  // of each line, after its cells
  // The first pass computes every line's cells and the widths before writing anything, so each
  // line in this batch is padded to widths that include later events' cells.
  for (const WatchEvent& event : events) {
    const WatchedView device(event.device);
    std::vector<std::string>& cells = lines.emplace_back(tableCells({&device.device()}, {}));
    befores.push_back(event.kind == WatchEventKind::changed
                          ? beforeText(device.device(), WatchedView(event.before).device())
                          : std::string());
    // Widths only grow. resize fills new columns with zero, and std::max then raises them.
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
        // This never goes negative, because widths[i] already counts this cell. The last cell
        // stays unpadded, so lines have no trailing spaces.
        text.append(widths.widths[i] - cellWidth(cells[i]), ' ');
      }
    }
    // Only changed events with some difference have a non-empty entry here.
    if (!befores[e].empty()) {
      text.append("  ").append(befores[e]);
    }
    text.push_back('\n');
  }
  return text;
}

std::string eventTerminalLines(std::span<const WatchEvent> events, std::string_view localTime,
                               Screen screen, FitLayout& layout) {
  std::vector<WatchedView> devices;
  // The reserve keeps emplace_back from reallocating, which would break the device pointers stored
  // in rows.
  devices.reserve(events.size());
  std::vector<ReportRow> rows;
  for (const WatchEvent& event : events) {
    rows.push_back({&devices.emplace_back(event.device).device()});
  }
  // The columns of the lines before stay, so that they line up with these.
  const std::vector<const Column*> columns = tableColumns(rows, {}, layout.headers);
  // The time column is never narrowed to make room for the others.
  std::vector<FitColumn> fitted{{"  TIME", Give::never}};
  for (const FitColumn& column : fitColumns(columns)) {
    fitted.push_back(column);
  }
  std::vector<FitRow> cells;
  for (std::size_t e = 0; e < events.size(); ++e) {
    // The array is indexed by the event kind's integer value, so its order must match the
    // enumerators' values.
    constexpr Paint kPaints[] = {Paint::appeared, Paint::changed, Paint::gone};
    std::string when(1, eventMark(events[e].kind));
    when.append(" ").append(localTime);
    FitRow& row = cells.emplace_back();
    row.push_back({std::move(when), kPaints[static_cast<std::size_t>(events[e].kind)]});
    for (FitCell& cell : fitRow(rows[e], columns)) {
      row.push_back(std::move(cell));
    }
    // What a changed device was, under its line.
    if (events[e].kind == WatchEventKind::changed) {
      std::string before = beforeText(devices[e].device(), WatchedView(events[e].before).device());
      if (!before.empty()) {
        // The difference text is added as a cell beyond the fitted columns.
        row.push_back({std::move(before)});
      }
    }
  }
  return fitLines(fitted, cells, screen, layout);
}

std::string eventJsonLine(const WatchEvent& event, std::string_view utcTime) {
  const WatchedView device(event.device);
  std::string line;
  text::JsonWriter json(line);
  json.startObject();
  json.stringField("event", eventName(event.kind));
  json.stringField("time", utcTime);
  writeJsonMembers(json, {&device.device()}, {});
  if (event.kind == WatchEventKind::changed) {
    // Written after the device members, so "before" is the object's last member.
    writeBefore(json, device.device(), WatchedView(event.before).device());
  }
  json.endObject();
  // The line feed ends each object, giving one JSON value per line.
  line.push_back('\n');
  return line;
}

}  // namespace discover
