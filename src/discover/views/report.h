#pragma once

// The devices of a run in address order, and the two ways of printing them.

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discover/devices/device.h"
#include "discover/views/columns.h"
#include "discover/views/fit.h"

namespace discover {

// The round's devices and the malformed answers of senders that are no
// device, sorted by address (senderLess). The rows come from `memory`.
std::pmr::vector<ReportRow> reportRows(
    const RoundDevices& round, std::pmr::memory_resource* memory = std::pmr::new_delete_resource());

// How to print the rows.
struct ReportStyle {
  bool seen = false;  // show in how many rounds each sender answered
};

// Receives the output in pieces of whole lines, about 64 KiB each, so that a
// long list never has to be held whole.
using OutputSink = std::function<void(std::string_view)>;

// A header line and one line per row, the columns of reportColumns that the
// table shows, separated by two spaces and padded to the widest cell but the
// last (no line ends in a space). Cells are cut to their column's width.
// Nothing for no rows.
void writeTable(std::span<const ReportRow> rows, ReportStyle style, const OutputSink& sink);
std::string formatTable(std::span<const ReportRow> rows, ReportStyle style = {});

// The table for a terminal of screen.width columns (see fitTable): the
// same columns, the lists cut to fit, each note after its row or on lines of
// its own, notes in colour when screen.colour. Nothing for no rows.
void writeTerminalTable(std::span<const ReportRow> rows, ReportStyle style, Screen screen,
                        const OutputSink& sink);

// The columns the table shows for these rows, in their order: the single
// values, then the lists; also those whose header is in `alsoShown`.
std::vector<const Column*> tableColumns(std::span<const ReportRow> rows, ReportStyle style,
                                        std::span<const std::string_view> alsoShown = {});

// A terminal's columns and cells of the rows, as fitTable takes them.
std::vector<FitColumn> fitColumns(std::span<const Column* const> columns);
FitRow fitRow(const ReportRow& row, std::span<const Column* const> columns);

// One JSON array, one object per row and line, with a member for each
// column of reportColumns that the row has; "[]" for no rows.
void writeJson(std::span<const ReportRow> rows, ReportStyle style, const OutputSink& sink);
std::string formatJson(std::span<const ReportRow> rows, ReportStyle style = {});

// The members of one row's JSON object as writeJson writes them
// ("address":"...","mac":"...",...), into an object the caller has started.
void writeJsonMembers(text::JsonWriter& json, const ReportRow& row, ReportStyle style);

// The cells of the row's line in a table of this row alone, each cut to its
// column's width.
std::vector<std::string> tableCells(const ReportRow& row, ReportStyle style);

// The width of a table cell in characters ("…" is one).
std::size_t cellWidth(std::string_view cell);

}  // namespace discover
