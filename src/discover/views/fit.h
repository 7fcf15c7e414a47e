#pragma once

// Lines of cells laid out for a terminal of a given width: columns aligned
// under a header, lists cut after a whole item with the count of what was
// cut, notes after their row when they fit and else on lines of their own,
// broken between words, and colour when the terminal takes it. Pure: cells
// and a width in, text out.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace discover {

// How a column gives way when the line is too long.
enum class Give {
  never,  // shown whole, however wide (addresses, numbers)
  items,  // a comma-separated list: cut after a whole item, " … +N" for the N left out
  wrap,   // the last column (notes): after the row when it fits, else on lines of its own
};

struct FitColumn {
  std::string_view header;
  Give give = Give::never;
  // The widest an `items` column gets, however wide the terminal.
  std::size_t widest = 64;
};

// What colour a cell is shown in, on a terminal that takes colour.
enum class Paint { none, note, appeared, changed, gone };

struct FitCell {
  std::string text;  // printable, one line
  Paint paint = Paint::none;
};

// One cell per column; a missing one is empty. A cell more than there are
// columns is shown under the row (after its note), as a note that does not
// fit is.
using FitRow = std::vector<FitCell>;

struct Screen {
  std::size_t width = 80;
  bool colour = false;
};

// A note on a line of its own starts after this many spaces.
inline constexpr std::size_t kNoteIndent = 4;
// An `items` column is not cut narrower than this (nor than its header),
// room for an IPv4 address and the count of the rest.
inline constexpr std::size_t kNarrowestList = 20;
// When the line is still too wide, down to this (or its header): room for
// the count alone ("… +1000").
inline constexpr std::size_t kNarrowestCount = 7;

// The layout lines have been given so far: the columns' headers and widths.
// A later batch of lines keeps these widths, and prints the header again
// only when it has to widen a column or shows another set of columns.
struct FitLayout {
  std::vector<std::string_view> headers;
  std::vector<std::size_t> widths;
};

// The header line and a line per row, each cell padded to its column's width
// and separated from the next by two spaces, no line ending in a space:
//  - `never` columns take the width of their widest cell;
//  - `items` columns the width of their widest cell, at most `widest`; while
//    the line (the note apart) is wider than the screen, the widest of them
//    gives a column, down to kNarrowestList or its header, and then, when
//    that is not enough, down to kNarrowestCount or its header; a cell is cut
//    after as many whole items as fit, then " … +N"; when not one fits, a
//    list shows "… +N", a single item its first characters and "…";
//  - a `wrap` column (the last) is never cut: a cell that fits in what the
//    line leaves follows its row, under its header; one that does not goes
//    on lines of its own under the row, kNoteIndent spaces in, broken at
//    spaces so that no word is cut (a word longer than the line stands alone
//    on its line). Its header is shown when some cell follows its row.
// When the `never` columns alone are wider than the screen, the lines are
// as narrow as they can be and the terminal wraps them.
// With colour, a painted cell's text is wrapped in its SGR sequence and a
// reset; the sequences take no width.
std::string fitTable(std::span<const FitColumn> columns, std::span<const FitRow> rows,
                     Screen screen);

// The same for lines that come in batches (watch events): the widths of
// `layout` are kept and only grown; the header comes before the first batch
// and again before a batch that changes the layout.
std::string fitLines(std::span<const FitColumn> columns, std::span<const FitRow> rows,
                     Screen screen, FitLayout& layout);

// A comma-separated list cut to `width` characters as an `items` column
// cuts it; commas inside double quotes (an escaped name) separate nothing.
std::string cutItems(std::string_view list, std::size_t width);

// The words of `text` on lines of at most `width` characters, broken at
// spaces; a word longer than `width` is a line of its own.
std::vector<std::string_view> wrapWords(std::string_view text, std::size_t width);

// The width of a printable text in characters: each UTF-8 sequence one.
std::size_t textWidth(std::string_view text);

}  // namespace discover
