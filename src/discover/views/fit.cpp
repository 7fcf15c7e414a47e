/*
 * Lays out rows of cells as terminal text. fitLines measures each padded column from its header
 * and cells, and raises the widths to those an earlier batch left in the FitLayout. It then
 * shrinks `items` columns toward their floors until the line fits the screen, and writes a header
 * when the layout changed, then one line per row. Widths count UTF-8 characters, not bytes, and
 * colour sequences are added after measuring.
 */
#include "discover/views/fit.h"

#include <algorithm>

namespace discover {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
// Each painted cell ends in this reset, so its colour does not run into the padding or the next
// cell.
constexpr std::string_view kReset = "\x1b[0m";

std::string_view sgrOf(Paint paint) {
  switch (paint) {
    case Paint::note:
      return "\x1b[33m";  // yellow
    case Paint::appeared:
      return "\x1b[32m";  // green
    case Paint::changed:
      return "\x1b[36m";  // cyan
    case Paint::gone:
      return "\x1b[31m";  // red
    case Paint::none:
      break;
  }
  return {};
}

bool isContinuationByte(char c) {
  // UTF-8 continuation bytes have the form 10xxxxxx; a character is its lead byte and these.
  return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Where each item of a comma-separated list ends (the offset of the comma
// after it, or the list's size), commas inside double quotes apart; a
// backslash in quotes escapes the byte after it.
std::vector<std::size_t> itemEnds(std::string_view list) {
  std::vector<std::size_t> ends;
  bool quoted = false;
  for (std::size_t at = 0; at < list.size(); ++at) {
    const char c = list[at];
    // Skipping the byte after a backslash keeps an escaped quote from closing the quotes.
    if (quoted && c == '\\') {
      ++at;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      ends.push_back(at);
    }
  }
  // The list's size always ends the last item, so even an empty list has one item. For example,
  // a,"b,c",d gives ends 1, 7 and 9.
  ends.push_back(list.size());
  return ends;
}

// The first characters of `text` that leave room for "…" in `width`.
std::string cutCharacters(std::string_view text, std::size_t width) {
  if (width == 0) {
    return {};
  }
  std::size_t end = 0;
  // Keeps width - 1 characters, stepping over each lead byte and its continuation bytes so no
  // sequence is split; "abcdef" at width 4 gives "abc…".
  for (std::size_t kept = 0; kept + 1 < width && end < text.size(); ++kept) {
    do {
      ++end;
    } while (end < text.size() && isContinuationByte(text[end]));
  }
  return std::string(text.substr(0, end)).append(kEllipsis);
}

void appendPainted(std::string& out, std::string_view text, Paint paint, bool colour) {
  // An empty text also stays plain, so no colour pair is written around nothing.
  if (!colour || paint == Paint::none || text.empty()) {
    out.append(text);
    return;
  }
  out.append(sgrOf(paint)).append(text).append(kReset);
}

void endLine(std::string& line) {
  // Trailing spaces are the padding of the last cells.
  while (!line.empty() && line.back() == ' ') {
    line.pop_back();
  }
  line.push_back('\n');
}

const FitCell& cellOf(const FitRow& row, std::size_t column) {
  // A row shorter than the columns reads each missing cell as this shared empty one.
  static const FitCell kEmpty;
  return column < row.size() ? row[column] : kEmpty;
}

// Shrinks the widest `items` column, a character at a time, until the
// padded columns fit `room` or none can give more.
void shrinkLists(std::span<const FitColumn> columns, std::span<const std::size_t> floors,
                 std::vector<std::size_t>& widths, std::size_t room) {
  auto lineWidth = [&] {
    std::size_t sum = 0;
    for (const std::size_t width : widths) {
      sum += width;
    }
    // Two spaces separate each pair of columns. The caller passes at least one width, so size() -
    // 1 does not wrap.
    return sum + 2 * (widths.size() - 1);
  };
  // Each pass takes one character from one column, so the line narrows by exactly one per pass.
  for (std::size_t width = lineWidth(); width > room; --width) {
    std::size_t widest = widths.size();
    for (std::size_t i = 0; i < widths.size(); ++i) {
      // Ties go to the leftmost column, since only a strictly wider one replaces it.
      if (columns[i].give == Give::items && widths[i] > floors[i] &&
          (widest == widths.size() || widths[i] > widths[widest])) {
        widest = i;
      }
    }
    // No `items` column is above its floor, so the line stays wider than room.
    if (widest == widths.size()) {
      return;
    }
    --widths[widest];
  }
}

}  // namespace

std::size_t textWidth(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

std::string cutItems(std::string_view list, std::size_t width) {
  if (textWidth(list) <= width) {
    return std::string(list);
  }
  const std::vector<std::size_t> ends = itemEnds(list);
  const std::size_t items = ends.size();
  // A single item has no whole item to keep, so its characters are cut instead.
  if (items == 1) {
    return cutCharacters(list, width);
  }
  std::size_t kept = 0;
  // k is how many leading items are kept. The loop never reaches all of them, since those did not
  // fit. "a,bb,ccc" at width 6: k = 1 takes "a" plus " … +2", 6 characters; k = 2 takes 9. The
  // result is "a … +2".
  for (std::size_t k = 1; k < items; ++k) {
    const std::string tail = " \u2026 +" + std::to_string(items - k);
    if (textWidth(list.substr(0, ends[k - 1])) + textWidth(tail) > width) {
      break;
    }
    kept = k;
  }
  if (kept == 0) {
    // Not even the first item fits beside its tail, so only the count of all items is left.
    return std::string(kEllipsis).append(" +").append(std::to_string(items));
  }
  return std::string(list.substr(0, ends[kept - 1]))
      .append(" \u2026 +")
      .append(std::to_string(items - kept));
}

std::vector<std::string_view> wrapWords(std::string_view text, std::size_t width) {
  std::vector<std::string_view> lines;
  std::size_t at = text.find_first_not_of(' ');
  while (at != std::string_view::npos) {
    // The line takes its first word whatever its width, then every word
    // that still fits.
    std::size_t end = std::min(text.find(' ', at), text.size());
    for (;;) {
      const std::size_t next = text.find_first_not_of(' ', end);
      if (next == std::string_view::npos) {
        break;
      }
      const std::size_t nextEnd = std::min(text.find(' ', next), text.size());
      // Measured from the line's start, so the spaces between words count too. "ab cd ef" at width
      // 5 gives "ab cd" and "ef".
      if (textWidth(text.substr(at, nextEnd - at)) > width) {
        break;
      }
      end = nextEnd;
    }
    lines.push_back(text.substr(at, end - at));
    at = text.find_first_not_of(' ', end);
  }
  return lines;
}

std::string fitLines(std::span<const FitColumn> columns, std::span<const FitRow> rows,
                     Screen screen, FitLayout& layout) {
  // The layout is left as it was, so the next batch with rows still prints its header.
  if (rows.empty() || columns.empty()) {
    return {};
  }
  // The padded columns: all but a last one that wraps.
  const bool wraps = columns.back().give == Give::wrap;
  const std::size_t padded = columns.size() - (wraps ? 1 : 0);

  std::vector<std::string_view> headers;
  std::vector<std::size_t> widths(padded);
  std::vector<std::size_t> floors(padded);
  for (std::size_t i = 0; i < padded; ++i) {
    headers.push_back(columns[i].header);
    std::size_t natural = textWidth(columns[i].header);
    for (const FitRow& row : rows) {
      natural = std::max(natural, textWidth(cellOf(row, i).text));
    }
    // `never` columns get a floor equal to their width, so shrinkLists never narrows them.
    if (columns[i].give == Give::items) {
      natural = std::min(natural, std::max(columns[i].widest, textWidth(columns[i].header)));
      floors[i] = std::min(natural, std::max(kNarrowestList, textWidth(columns[i].header)));
    } else {
      floors[i] = natural;
    }
    widths[i] = natural;
  }
  // Lines that follow others keep their columns at least as wide.
  const bool sameColumns = layout.headers.size() >= padded &&
                           std::equal(headers.begin(), headers.end(), layout.headers.begin()) &&
                           layout.widths.size() == padded;
  // layout.headers may also hold the note header, so only its first `padded` entries are compared.
  // Widths are then only raised, keeping lines aligned with those printed before.
  if (sameColumns) {
    for (std::size_t i = 0; i < padded; ++i) {
      widths[i] = std::max(widths[i], layout.widths[i]);
    }
  }
  if (padded > 0) {
    shrinkLists(columns.first(padded), floors, widths, screen.width);
    // Still too wide: the lists give up their items, keeping the count,
    // when that makes the line fit (else the terminal wraps it anyway).
    std::size_t narrowest = 2 * (padded - 1);
    // Lowers each `items` floor toward kNarrowestCount and sums the narrowest possible line.
    for (std::size_t i = 0; i < padded; ++i) {
      if (columns[i].give == Give::items) {
        floors[i] = std::min(floors[i], std::max(kNarrowestCount, textWidth(columns[i].header)));
      }
      narrowest += std::min(widths[i], floors[i]);
    }
    // Otherwise lists keep their kNarrowestList floor and the terminal wraps the line.
    if (narrowest <= screen.width) {
      shrinkLists(columns.first(padded), floors, widths, screen.width);
    }
  }
  std::size_t noteStart = 0;
  for (std::size_t i = 0; i < padded; ++i) {
    noteStart += widths[i] + 2;
  }

  // Which notes follow their row.
  std::vector<bool> inLine(rows.size(), false);
  bool anyInLine = false;
  if (wraps) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::size_t width = textWidth(cellOf(rows[r], padded).text);
      // An empty note is not in line, and wrapWords gives it no lines below either.
      inLine[r] = width > 0 && noteStart + width <= screen.width;
      anyInLine = anyInLine || inLine[r];
    }
    // A note header shown before stays while the columns are unchanged, so a batch without in-line
    // notes does not reprint the header.
    const bool hadNoteHeader = sameColumns && layout.headers.size() == columns.size();
    if (anyInLine || hadNoteHeader) {
      headers.push_back(columns.back().header);
    }
  }

  std::string text;
  if (headers != layout.headers || widths != layout.widths) {
    std::string line;
    for (std::size_t i = 0; i < headers.size(); ++i) {
      line.append(headers[i]);
      if (i < padded) {
        line.append(widths[i] - textWidth(headers[i]) + 2, ' ');
      }
    }
    endLine(line);
    text.append(line);
    layout.headers = headers;
    layout.widths = widths;
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (std::size_t i = 0; i < padded; ++i) {
      const FitCell& cell = cellOf(rows[r], i);
      const std::string shown =
          columns[i].give == Give::items ? cutItems(cell.text, widths[i]) : cell.text;
      appendPainted(line, shown, cell.paint, screen.colour);
      // min guards the subtraction: a cut cell such as "… +1000" can be wider than its column.
      line.append(widths[i] - std::min(widths[i], textWidth(shown)) + 2, ' ');
    }
    const FitCell& note = cellOf(rows[r], padded);
    if (wraps && inLine[r]) {
      appendPainted(line, note.text, note.paint, screen.colour);
    }
    endLine(line);
    text.append(line);
    const auto appendUnder = [&](const FitCell& cell) {
      // On an 80-column screen notes wrap at 76; a screen no wider than kNoteIndent + 1 still gets
      // 1.
      const std::size_t room = screen.width > kNoteIndent + 1 ? screen.width - kNoteIndent : 1;
      for (const std::string_view piece : wrapWords(cell.text, room)) {
        text.append(kNoteIndent, ' ');
        appendPainted(text, piece, cell.paint, screen.colour);
        text.push_back('\n');
      }
    };
    if (wraps && !inLine[r]) {
      appendUnder(note);
    }
    // Only the first cell past the columns is shown, after the wrapped note.
    if (rows[r].size() > columns.size()) {
      appendUnder(rows[r][columns.size()]);
    }
  }
  return text;
}

std::string fitTable(std::span<const FitColumn> columns, std::span<const FitRow> rows,
                     Screen screen) {
  // A fresh layout, so a header precedes the rows whenever there are headers.
  FitLayout layout;
  return fitLines(columns, rows, screen, layout);
}

}  // namespace discover
