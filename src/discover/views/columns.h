#pragma once

// The columns of discover's output, named once: each with its table header,
// its JSON key, when it is shown and how its table cell and JSON value are
// made. The table, the JSON and the tests that read either take their names
// from here; a new column is one entry in reportColumns (columns.cpp).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <vector>

#include "discover/devices/device.h"
#include "discover/hearing/answer_book.h"
#include "text/json_writer.h"

namespace discover {

// A table cell longer than this many characters is cut to this many, the
// last one "…" (JSON keeps everything); notes, the last column, may be longer.
inline constexpr std::size_t kMaxCellWidth = 64;
inline constexpr std::size_t kMaxNoteWidth = 160;

// One line of the output: a device or a sender of malformed answers.
struct ReportRow {
  const Device* device = nullptr;  // exactly one of the two is set
  const Malformed* malformed = nullptr;

  const platform::IpAddress& sender() const {
    return device ? device->address() : malformed->sender;
  }
};

// When a column is part of the output.
enum class Shown {
  always,
  inRounds,       // when more than one round was made (ReportStyle::seen)
  whenAnyRowHas,  // the table: when any row has a value; JSON: in each row that has one
};

struct Column {
  std::string_view header;  // in the table; empty: JSON only
  std::string_view key;     // of the JSON member; empty: table only
  Shown shown = Shown::always;
  // A list of values: an array in JSON; in the table the lists come after
  // the single values, so that these line up however long a list is.
  bool list = false;
  // The table cuts a longer cell to this many characters, the last "…".
  std::size_t width = kMaxCellWidth;
  // Whether the row has a value: a row without one has no member in JSON
  // (the table still asks for its cell). Null: every row has one.
  bool (*has)(const ReportRow& row) = nullptr;
  // Appends the table cell: printable text, one line. The table cuts it.
  void (*cell)(const ReportRow& row, std::string& out) = nullptr;
  // For a column whose `cell` cuts its list itself: the cell whole, which a
  // terminal's table cuts to the width it has. Null: `cell` is whole.
  void (*wholeCell)(const ReportRow& row, std::string& out) = nullptr;
  // Writes the JSON value.
  void (*json)(const ReportRow& row, text::JsonWriter& out) = nullptr;
};

// A comma-separated list for a table cell: whole when it fits in `width`
// characters, else as many of its first items as fit, then " … +N" with the
// number of items left out ("192.0.2.1,192.0.2.2 … +12"), so no item is cut.
std::string cutList(std::span<const std::string> items, std::size_t width);
std::string cutList(std::string_view list, std::size_t width);

// Every column, in the order of the JSON members; the table shows the single
// values in this order, then the lists.
std::span<const Column> reportColumns();

// The column with this JSON key, or else this table header; tests and tools
// find their cells through it. Throws std::out_of_range for neither.
const Column& reportColumn(std::string_view name);

}  // namespace discover
