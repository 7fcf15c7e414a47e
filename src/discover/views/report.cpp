/*
 * Turns a round's devices and malformed answers into rows and prints them as a padded plain table,
 * a table fitted to a terminal, or a JSON array. tableColumns picks the columns from reportColumns
 * once per table. writeTable and tableCells pass each cell through the column's cell function and
 * cut it with appendCut. writeTerminalTable instead hands cells to fitTable through fitColumns and
 * fitRow. Each writer gathers text in a string and passes it to the sink in pieces of whole lines
 * of about kOutputPiece bytes; formatTable and formatJson just append those pieces.
 */
#include "discover/views/report.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace discover {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
// Output is handed on in pieces of about this many bytes.
constexpr std::size_t kOutputPiece = 65536;

// The width of a cell in characters: "…" takes three bytes and one column.
std::size_t displayWidth(std::string_view cell) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the three bytes E2 80
  // A6 of "…" count as 1.
  return static_cast<std::size_t>(std::count_if(cell.begin(), cell.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// Appends a printable cell, cut to `width` characters, and returns its width.
std::size_t appendCut(std::string& out, std::string_view cell, std::size_t width) {
  const std::size_t size = displayWidth(cell);
  if (size <= width) {
    out.append(cell);
    return size;
  }
  std::size_t end = 0;
  // Keeps width-1 characters, each with its continuation bytes, then adds the ellipsis. Width 5 on
  // "abcdefg" gives "abcd…", width 5.
  for (std::size_t kept = 0; kept + 1 < width; ++kept) {
    do {
      ++end;
    } while (end < cell.size() && (static_cast<unsigned char>(cell[end]) & 0xc0) == 0x80);
  }
  out.append(cell.substr(0, end)).append(kEllipsis);
  return width;
}

}  // namespace

std::vector<const Column*> tableColumns(std::span<const ReportRow> rows, ReportStyle style,
                                        std::span<const std::string_view> alsoShown) {
  std::vector<const Column*> shown;
  // Two passes over reportColumns put every single-value column before every list column, each
  // group in reportColumns order.
  for (const bool lists : {false, true}) {
    for (const Column& column : reportColumns()) {
      // Columns with an empty header are never in the table.
      if (column.header.empty() || column.list != lists) {
        continue;
      }
      if (column.shown == Shown::inRounds && !style.seen) {
        continue;
      }
      // A whenAnyRowHas column is dropped only when no row has it and the caller did not name it
      // in alsoShown. Columns with other Shown values pass unless the inRounds rule above drops
      // them.
      if (column.shown == Shown::whenAnyRowHas &&
          std::none_of(rows.begin(), rows.end(), column.has) &&
          std::find(alsoShown.begin(), alsoShown.end(), column.header) == alsoShown.end()) {
        continue;
      }
      shown.push_back(&column);
    }
  }
  return shown;
}

std::vector<FitColumn> fitColumns(std::span<const Column* const> columns) {
  const Column* notes = &reportColumn("notes");
  std::vector<FitColumn> fitted;
  for (const Column* column : columns) {
    // notes wraps, list columns can give up items, and every other column is never shortened by
    // fitTable.
    const Give give = column == notes ? Give::wrap : column->list ? Give::items : Give::never;
    fitted.push_back({column->header, give, column->width});
  }
  return fitted;
}

FitRow fitRow(const ReportRow& row, std::span<const Column* const> columns) {
  const Column* notes = &reportColumn("notes");
  FitRow cells;
  cells.reserve(columns.size());
  for (const Column* column : columns) {
    FitCell& cell = cells.emplace_back();
    (column->wholeCell ? column->wholeCell : column->cell)(row, cell.text);
    cell.paint = column == notes ? Paint::note : Paint::none;
  }
  return cells;
}

void writeTerminalTable(std::span<const ReportRow> rows, ReportStyle style, Screen screen,
                        const OutputSink& sink) {
  if (rows.empty()) {
    return;
  }
  const std::vector<const Column*> columns = tableColumns(rows, style);
  std::vector<FitRow> cells;
  cells.reserve(rows.size());
  for (const ReportRow& row : rows) {
    cells.push_back(fitRow(row, columns));
  }
  const std::string text = fitTable(fitColumns(columns), cells, screen);
  // Handed on in pieces of whole lines, as writeTable does.
  std::size_t at = 0;
  while (at < text.size()) {
    // Each piece ends at the first newline at or after kOutputPiece bytes past `at`. The min keeps
    // the search start inside the text, so the last piece ends at its final newline.
    const std::size_t end = text.find('\n', std::min(text.size() - 1, at + kOutputPiece)) + 1;
    sink(std::string_view(text).substr(at, end - at));
    at = end;
  }
}

std::pmr::vector<ReportRow> reportRows(const RoundDevices& round,
                                       std::pmr::memory_resource* memory) {
  // Both are in address order already: merged.
  const std::span<const Device> devices = round.devices();
  const std::span<const Malformed* const> malformed = round.malformed();
  std::pmr::vector<ReportRow> rows(memory);
  rows.reserve(devices.size() + malformed.size());
  std::size_t d = 0;
  std::size_t m = 0;
  while (d < devices.size() || m < malformed.size()) {
    // A plain two-way merge. On equal addresses senderLess is false, so the malformed row is taken
    // first.
    if (m == malformed.size() ||
        (d < devices.size() && senderLess(devices[d].address(), malformed[m]->sender))) {
      rows.push_back({.device = &devices[d++]});
    } else {
      rows.push_back({.malformed = malformed[m++]});
    }
  }
  return rows;
}

void writeTable(std::span<const ReportRow> rows, ReportStyle style, const OutputSink& sink) {
  if (rows.empty()) {
    return;
  }
  const std::vector<const Column*> columns = tableColumns(rows, style);
  // The widths of the columns that are padded: all but the last.
  std::vector<std::size_t> widths(columns.size());
  std::string cell;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Widths start at the header's size in bytes, so a column is never narrower than its header.
    widths[i] = columns[i]->header.size();
  }
  for (const ReportRow& row : rows) {
    // The last column is not measured: it is never padded.
    for (std::size_t i = 0; i + 1 < columns.size(); ++i) {
      cell.clear();
      columns[i]->cell(row, cell);
      // A cell longer than its column's width counts as that width, because appendCut cuts it to
      // that when printing.
      widths[i] = std::max(widths[i], std::min(displayWidth(cell), columns[i]->width));
    }
  }

  std::string text;
  text.reserve(kOutputPiece + 1024);
  auto appendLine = [&](auto cellOf) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::size_t width = appendCut(text, cellOf(*columns[i]), columns[i]->width);
      if (i + 1 < columns.size()) {
        // appendCut never returns more than widths[i], so the subtraction cannot wrap. The 2 is
        // the gap between columns.
        text.append(widths[i] - width + 2, ' ');
      }
    }
    // No cell ends in a space, so only the padding before empty cells goes.
    while (!text.empty() && text.back() == ' ') {
      text.pop_back();
    }
    text.push_back('\n');
    // Handing on only after a whole line keeps every piece made of whole lines. The reserve of
    // kOutputPiece + 1024 leaves room for the line that crosses the limit.
    if (text.size() >= kOutputPiece) {
      sink(text);
      text.clear();
    }
  };
  appendLine([](const Column& column) { return column.header; });
  for (const ReportRow& row : rows) {
    appendLine([&](const Column& column) -> std::string_view {
      cell.clear();
      column.cell(row, cell);
      return cell;
    });
  }
  if (!text.empty()) {
    sink(text);
  }
}

std::string formatTable(std::span<const ReportRow> rows, ReportStyle style) {
  std::string text;
  writeTable(rows, style, [&](std::string_view piece) { text.append(piece); });
  return text;
}

void writeJsonMembers(text::JsonWriter& json, const ReportRow& row, ReportStyle style) {
  for (const Column& column : reportColumns()) {
    // A column with no `has` function is written for every row. Columns with an empty key never
    // reach JSON.
    if (column.key.empty() || (column.shown == Shown::inRounds && !style.seen) ||
        (column.has != nullptr && !column.has(row))) {
      continue;
    }
    json.key(column.key);
    column.json(row, json);
  }
}

std::vector<std::string> tableCells(const ReportRow& row, ReportStyle style) {
  std::vector<std::string> cells;
  std::string cell;
  // A one-row span makes whenAnyRowHas columns depend on this row alone, so two rows may yield
  // different numbers of cells.
  for (const Column* column : tableColumns(std::span(&row, 1), style)) {
    cell.clear();
    column->cell(row, cell);
    appendCut(cells.emplace_back(), cell, column->width);
  }
  return cells;
}

std::size_t cellWidth(std::string_view cell) {
  return displayWidth(cell);
}

void writeJson(std::span<const ReportRow> rows, ReportStyle style, const OutputSink& sink) {
  std::string text;
  text.reserve(kOutputPiece + 1024);
  text::JsonWriter json(text);
  json.startArrayOfLines();
  for (const ReportRow& row : rows) {
    json.startObject();
    writeJsonMembers(json, row, style);
    json.endObject();
    // Handed on up to the last whole line; the row's line ends with the next.
    if (text.size() >= kOutputPiece) {
      // The object just closed is not yet followed by a newline, so it stays in `text` and goes
      // out with a later piece.
      const std::size_t lines = text.rfind('\n') + 1;
      sink(std::string_view(text).substr(0, lines));
      text.erase(0, lines);
    }
  }
  // Runs for no rows too, so the sink always receives at least the closed array and its newline.
  json.endArray();
  text.push_back('\n');
  sink(text);
}

std::string formatJson(std::span<const ReportRow> rows, ReportStyle style) {
  std::string text;
  writeJson(rows, style, [&](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace discover
