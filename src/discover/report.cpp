/*
 * Turns an answer book into rows sorted by sender and prints them as a padded text table or as one
 * JSON array, handing the output to a sink in pieces that end on whole lines. reportRows pairs
 * each device with its run of notes, leaves out superseded malformed answers and sorts through
 * numeric keys. writeTable makes two passes over the rows: the first fills a RowCells per row only
 * to measure column widths, the second fills it again to write. RowCells holds views into its own
 * buffers, so a row's cells are valid only until the next fill.
 */
#include "discover/report.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "text/escape.h"

namespace discover {
namespace {

// The horizontal ellipsis in UTF-8: three bytes that take one column, which is why widths of cut
// cells are counted apart from their sizes.
constexpr std::string_view kEllipsis = "\u2026";
// Output is handed on in pieces of about this many bytes.
constexpr std::size_t kOutputPiece = 65536;

// Appends the first `limit` characters of the cell's escaped text.
template <typename Text>
void appendEscaped(Text& out, std::string_view text, std::size_t limit) {
  // When the whole text fits and its escaped size equals its raw size, it is appended as it is,
  // without building an escaped copy.
  if (limit >= text.size() && text::escapedCellSize(text) == text.size()) {
    out.append(text);
    return;
  }
  // Otherwise the escaped text is built and at most `limit` bytes of it are appended; append stops
  // at its end when it is shorter.
  out.append(text::escapeCell(text), 0, limit);
}

// Appends the cell and returns its width in characters.
template <typename Text>
std::size_t appendCell(Text& out, std::string_view text, std::size_t width) {
  // The width is measured on the escaped text; for example, a text escaping to 70 characters with
  // width 64 keeps 63 of them and the ellipsis, and 64 is returned.
  const std::size_t size = text::escapedCellSize(text);
  if (size <= width) {
    appendEscaped(out, text, size);
    return size;
  }
  // For a zero width, width - 1 would wrap around, so nothing is kept before the ellipsis.
  appendEscaped(out, text, width == 0 ? 0 : width - 1);
  out.append(kEllipsis);
  return width;
}

// The width of a finished cell: "…" takes three bytes and one column.
std::size_t displayWidth(std::string_view cell) {
  // Only a trailing ellipsis is counted as one column: a cut cell of 63 ASCII bytes and the
  // ellipsis is 66 bytes and 64 wide.
  return cell.ends_with(kEllipsis) ? cell.size() - kEllipsis.size() + 1 : cell.size();
}

// The enumerators index kHeaders, the cells of RowCells and the column widths alike; kColumns is
// their count.
enum Column : std::size_t { kAddress, kMac, kMs, kSeen, kIpv4, kNote, kColumns };

constexpr std::array<std::string_view, kColumns> kHeaders = {"ADDRESS", "MAC",  "MS",
                                                             "SEEN",    "IPV4", "NOTE"};

// Appends a cell known to hold printable ASCII only and returns its width.
std::size_t appendPlainCell(std::string& out, std::string_view text, std::size_t width) {
  // Plain cells are not escaped; a longer text keeps width - 1 bytes, so width must be at least 1
  // here: a 70-byte IPv4 list becomes 63 bytes and the ellipsis.
  if (text.size() <= width) {
    out.append(text);
    return text.size();
  }
  out.append(text.substr(0, width - 1)).append(kEllipsis);
  return width;
}

// The texts of one row's cells, some in buffers of their own. The address
// comes ready as a cell; the others but the note hold printable ASCII only:
// the answers were checked, malformed ones escaped.
class RowCells {
 public:
  // `address` is kept as a view, so its bytes must outlive the use of this row's cells;
  // row.malformed is read whenever row.device is null.
  void fill(const ReportRow& row, std::string_view address) {
    cells_[kAddress] = address;
    const Device* device = row.device;
    const std::int64_t ms = device ? device->milliseconds : row.malformed->milliseconds;
    const std::uint32_t seen = device ? device->seen : row.malformed->seen;
    // The numbers are written into member buffers, so the views stay valid after this call
    // returns.
    cells_[kMs] = number(ms, ms_);
    cells_[kSeen] = number(seen, seen_);
    if (device) {
      cells_[kMac] = device->mac.empty() ? "-" : device->mac;
      cells_[kIpv4] = device->ips.empty() ? "-" : device->ips;
    } else {
      cells_[kMac] = "malformed";
      // quoted_ is reused for each malformed row; it holds the escaped bytes between double
      // quotes.
      quoted_.assign("\"").append(row.malformed->shown).append("\"");
      cells_[kIpv4] = quoted_;
    }
    // Cleared for each row, so a row without notes gets an empty note cell rather than the notes
    // of the row before.
    note_.clear();
    for (const Note& item : row.notes) {
      note_.append(note_.empty() ? "" : "; ").append(item.text);
    }
    cells_[kNote] = note_;
  }

  std::string_view operator[](std::size_t column) const { return cells_[column]; }

 private:
  // 24 characters hold any 64-bit signed value with its sign; `seen` is passed widened to 64 bits
  // without change.
  static std::string_view number(std::int64_t value, std::array<char, 24>& buffer) {
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
  }

  std::array<std::string_view, kColumns> cells_;
  std::array<char, 24> ms_{};
  std::array<char, 24> seen_{};
  std::string quoted_;
  std::string note_;
};

}  // namespace

// Notes are walked forward once, so they are expected in ascending order of device index; each
// device takes the run whose index equals its own. The rows point into the book and into `notes`,
// which must outlive them.
std::pmr::vector<ReportRow> reportRows(const AnswerBook& book, std::span<const Note> notes) {
  // Sorted by keys that compare as numbers, which is much faster for many
  // rows than comparing addresses byte by byte.
  struct Keyed {
    // Packing eight bytes big-endian makes comparing the integers give the same order as comparing
    // the bytes.
    std::uint64_t high = 0;  // the address bytes, big-endian
    std::uint64_t low = 0;
    std::uint64_t lengthAndScope = 0;
    ReportRow row;
  };
  const auto keyed = [](const ReportRow& row) {
    const platform::IpAddress& ip = row.sender();
    Keyed key;
    for (std::size_t i = 0; i < 8; ++i) {
      key.high = key.high << 8 | ip.bytes[i];
      key.low = key.low << 8 | ip.bytes[8 + i];
    }
    // The address length sits in the upper 32 bits and the scope id in the lower, so the
    // comparator can compare the length alone first and the whole field last.
    key.lengthAndScope = std::uint64_t{ip.length} << 32 | ip.scopeId;
    key.row = row;
    return key;
  };
  std::pmr::vector<Keyed> keys;
  // An upper bound: superseded malformed entries are counted though they are left out.
  keys.reserve(book.devices().size() + book.malformed().size());
  const std::span<const Device> devices = book.devices();
  std::size_t next = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::size_t first = next;
    while (next < notes.size() && notes[next].device == i) {
      ++next;
    }
    // A device with no notes gets an empty span, since first equals next.
    keys.push_back(keyed({&devices[i], nullptr, notes.subspan(first, next - first)}));
  }
  for (const Malformed& entry : book.malformed()) {
    if (!entry.superseded) {
      keys.push_back(keyed({nullptr, &entry, {}}));
    }
  }
  // IPv4 before IPv6, then the bytes, then the zone index.
  std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
    // A shorter address length sorts first; with equal lengths and bytes only the scope id
    // differs, so fe80::1 with scope 2 comes before the same address with scope 3.
    if ((a.lengthAndScope >> 32) != (b.lengthAndScope >> 32)) {
      return a.lengthAndScope < b.lengthAndScope;
    }
    if (a.high != b.high) {
      return a.high < b.high;
    }
    if (a.low != b.low) {
      return a.low < b.low;
    }
    return a.lengthAndScope < b.lengthAndScope;
  });
  std::pmr::vector<ReportRow> rows;
  rows.reserve(keys.size());
  for (const Keyed& key : keys) {
    rows.push_back(key.row);
  }
  return rows;
}

// With no rows nothing is written, not even the header.
void writeTable(std::span<const ReportRow> rows, ReportStyle style, const OutputSink& sink) {
  if (rows.empty()) {
    return;
  }
  // The order here is the printed order; whichever column ends up last is left unpadded.
  std::vector<Column> columns = {kAddress, kMac, kMs};
  if (style.seen) {
    columns.push_back(kSeen);
  }
  columns.push_back(kIpv4);
  const bool notes = std::any_of(rows.begin(), rows.end(),
                                 [](const ReportRow& row) { return !row.notes.empty(); });
  if (notes) {
    columns.push_back(kNote);
  }

  // The address cells, made once: the text of an address takes a while.
  std::pmr::string addresses;
  // End offsets of each address cell in `addresses`; addressOf(i) takes the bytes from the end of
  // cell i - 1 to the end of cell i.
  std::pmr::vector<std::size_t> addressEnds;
  addressEnds.reserve(rows.size());
  // A zone's interface name may hold any byte; escaped as malformed bytes
  // are, the table stays printable.
  std::array<char, platform::kMaxIpText> address{};
  // An address is escaped only when some byte of its text is not kept by escapeBytes; appendCell
  // then cuts it to kMaxCellWidth.
  for (const ReportRow& row : rows) {
    const std::string_view text(address.data(), platform::writeIpText(address, row.sender()));
    const bool plain = std::all_of(text.begin(), text.end(), text::keptByEscapeBytes);
    const std::string escaped = plain ? std::string() : text::escapeBytes(text);
    appendCell(addresses, plain ? text : std::string_view(escaped), kMaxCellWidth);
    addressEnds.push_back(addresses.size());
  }
  auto addressOf = [&](std::size_t i) -> std::string_view {
    const std::size_t begin = i == 0 ? 0 : addressEnds[i - 1];
    return std::string_view(addresses).substr(begin, addressEnds[i] - begin);
  };

  // The widths of the columns that are padded: all but the last.
  std::array<std::size_t, kColumns> widths{};
  // Each width starts at its header's size, so MS is at least 2 wide even when every value is one
  // digit.
  for (const Column column : columns) {
    widths[column] = kHeaders[column].size();
  }
  RowCells cells;
  // `padded` drops the last column; its first entry, the address, is measured apart with
  // displayWidth because its cell may end in the ellipsis.
  const std::span<const Column> padded(columns.data(), columns.size() - 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    cells.fill(rows[i], addressOf(i));
    widths[kAddress] = std::max(widths[kAddress], displayWidth(cells[kAddress]));
    for (const Column column : padded.subspan(1)) {
      // Capping at kMaxCellWidth matches the width appendPlainCell returns for a cut cell.
      widths[column] = std::max(widths[column], std::min(cells[column].size(), kMaxCellWidth));
    }
  }

  std::string text;
  text.reserve(kOutputPiece + 1024);
  // Takes a function from column to text, so the header and the rows are written by the same code.
  auto appendRow = [&](auto cellOf) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Column column = columns[i];
      // Notes are escaped and cut to kMaxNoteWidth, addresses are appended as made above, and the
      // other cells are appended plain and cut to kMaxCellWidth.
      const std::size_t width = column == kNote ? appendCell(text, cellOf(column), kMaxNoteWidth)
                                : column == kAddress
                                    ? (text.append(cellOf(column)), displayWidth(cellOf(column)))
                                    : appendPlainCell(text, cellOf(column), kMaxCellWidth);
      if (i + 1 < columns.size()) {
        // Pads to the column width plus the two-space separator: with MS 5 wide, a cell "12" is
        // followed by 5 spaces.
        text.append(widths[column] - width + 2, ' ');
      }
    }
    // No cell ends in a space, so only the padding before empty cells goes.
    while (!text.empty() && text.back() == ' ') {
      text.pop_back();
    }
    text.push_back('\n');
    // A piece is handed on only after a whole line, so each piece ends in a newline.
    if (text.size() >= kOutputPiece) {
      sink(text);
      text.clear();
    }
  };
  appendRow([](Column column) { return kHeaders[column]; });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    cells.fill(rows[i], addressOf(i));
    appendRow([&](Column column) { return cells[column]; });
  }
  // The last, shorter piece.
  if (!text.empty()) {
    sink(text);
  }
}

// Gathers the pieces into one string.
std::string formatTable(std::span<const ReportRow> rows, ReportStyle style) {
  std::string text;
  writeTable(rows, style, [&](std::string_view piece) { text.append(piece); });
  return text;
}

// With no rows the whole output is "[]\n" in one piece.
void writeJson(std::span<const ReportRow> rows, ReportStyle style, const OutputSink& sink) {
  if (rows.empty()) {
    sink("[]\n");
    return;
  }
  std::string text = "[\n";
  text.reserve(kOutputPiece + 1024);
  std::array<char, platform::kMaxIpText> address{};
  std::array<char, 24> number{};
  auto appendNumber = [&](std::int64_t value) {
    text.append(number.data(),
                std::to_chars(number.data(), number.data() + number.size(), value).ptr);
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ReportRow& row = rows[i];
    text.append("  {\"address\":");
    text::appendJsonString(text, {address.data(), platform::writeIpText(address, row.sender())});
    if (row.device) {
      text.append(",\"mac\":");
      text::appendJsonString(text, row.device->mac);
      text.append(",\"ips\":[");
      for (std::string_view ips = row.device->ips; !ips.empty();) {
        const std::size_t comma = ips.find(',');
        text::appendJsonString(text, ips.substr(0, comma));
        if (comma == std::string_view::npos) {
          break;
        }
        text.push_back(',');
        ips.remove_prefix(comma + 1);
      }
      text.append("]");
    } else {
      text.append(",\"malformed\":");
      text::appendJsonString(text, row.malformed->shown);
    }
    text.append(",\"ms\":");
    appendNumber(row.device ? row.device->milliseconds : row.malformed->milliseconds);
    if (style.seen) {
      text.append(",\"seen\":");
      appendNumber(row.device ? row.device->seen : row.malformed->seen);
    }
    if (!row.notes.empty()) {
      text.append(",\"notes\":[");
      for (std::size_t j = 0; j < row.notes.size(); ++j) {
        text.append(j == 0 ? "" : ",");
        text::appendJsonString(text, row.notes[j].text);
      }
      text.append("]");
    }
    // Every object but the last is followed by a comma, so the array stays valid JSON.
    text.append(i + 1 < rows.size() ? "},\n" : "}\n");
    // Pieces are cut only after a whole object line.
    if (text.size() >= kOutputPiece) {
      sink(text);
      text.clear();
    }
  }
  // The closing bracket always goes out in a final call, even when nothing else is left to send.
  text.append("]\n");
  sink(text);
}

std::string formatJson(std::span<const ReportRow> rows, ReportStyle style) {
  std::string text;
  writeJson(rows, style, [&](std::string_view piece) { text.append(piece); });
  return text;
}

// The same cutting and escaping as table cells, returned as its own string.
std::string tableCell(std::string_view text, std::size_t width) {
  std::string out;
  appendCell(out, text, width);
  return out;
}

}  // namespace discover
