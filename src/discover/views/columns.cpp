#include "discover/views/columns.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "discover/asking/targets.h"
#include "text/escape.h"
#include "text/list.h"

namespace discover {
namespace {

void appendNumber(std::string& out, std::int64_t value) {
  std::array<char, 24> digits{};
  out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr);
}

bool isDevice(const ReportRow& row) {
  return row.device != nullptr;
}

// The sender's address. A zone's interface name may hold any byte; escaped
// as malformed bytes are, the table stays printable.
void addressCell(const ReportRow& row, std::string& out) {
  std::array<char, platform::kMaxIpText> buffer{};
  const std::string_view text(buffer.data(), platform::writeIpText(buffer, row.sender()));
  const bool plain = std::all_of(text.begin(), text.end(), text::keptByEscapeBytes);
  if (plain) {
    out.append(text);
  } else {
    out.append(text::escapeBytes(text));
  }
}

void addressJson(const platform::IpAddress& address, text::JsonWriter& out) {
  std::array<char, platform::kMaxIpText> buffer{};
  out.string({buffer.data(), platform::writeIpText(buffer, address)});
}

// Every address the device answered from, the row's own first.
void addressesJson(const ReportRow& row, text::JsonWriter& out) {
  out.startArray();
  if (row.paths.empty()) {
    addressJson(row.sender(), out);
  }
  for (const Device* path : row.paths) {
    addressJson(path->sender, out);
  }
  out.endArray();
}

// A list of texts as a JSON array of strings.
void textsJson(std::span<const std::string_view> texts, text::JsonWriter& out) {
  out.startArray();
  for (const std::string_view item : texts) {
    out.string(item);
  }
  out.endArray();
}

// A comma-joined list as a JSON array of strings.
void listJson(std::string_view list, text::JsonWriter& out) {
  out.startArray();
  for (const std::string_view item : text::listItems(list)) {
    out.string(item);
  }
  out.endArray();
}

// Interface names may hold any byte but a few: each is shown as a person
// reads it, so the table stays printable and a comma in a name is not taken
// for the one between names.
void viaCell(const ReportRow& row, std::string& out) {
  for (std::size_t i = 0; i < row.via.size(); ++i) {
    out.append(i == 0 ? "" : ",").append(linkNameText(row.via[i]));
  }
}

// The answers were checked, so hardware addresses and IPv4 lists are
// printable; a malformed answer's bytes come escaped.
void macCell(const ReportRow& row, std::string& out) {
  if (!row.device) {
    out.append("malformed");
  } else {
    out.append(row.device->mac.empty() ? "-" : row.device->mac);
  }
}

void ipv4WholeCell(const ReportRow& row, std::string& out) {
  if (!row.device) {
    out.append("\"").append(row.malformed->shown).append("\"");
  } else {
    out.append(row.device->ips.empty() ? "-" : row.device->ips);
  }
}

void ipv4Cell(const ReportRow& row, std::string& out) {
  if (row.device && !row.device->ips.empty()) {
    out.append(cutList(row.device->ips, kMaxCellWidth));
  } else {
    ipv4WholeCell(row, out);
  }
}

void ipv4Json(const ReportRow& row, text::JsonWriter& out) {
  listJson(row.device->ips, out);
}

std::int64_t milliseconds(const ReportRow& row) {
  return row.device ? row.device->milliseconds : row.malformed->milliseconds;
}

std::uint32_t seen(const ReportRow& row) {
  return row.device ? row.device->seen : row.malformed->seen;
}

// Several notes are joined by "; ".
void noteCell(const ReportRow& row, std::string& out) {
  for (std::size_t i = 0; i < row.notes.size(); ++i) {
    out.append(i == 0 ? "" : "; ").append(row.notes[i].text);
  }
}

void notesJson(const ReportRow& row, text::JsonWriter& out) {
  out.startArray();
  for (const Note& note : row.notes) {
    out.string(note.text);
  }
  out.endArray();
}

constexpr Column kColumns[] = {
    {.header = "ADDRESS",
     .key = "address",
     .cell = addressCell,
     .json = [](const ReportRow& row, text::JsonWriter& out) { addressJson(row.sender(), out); }},
    {.header = "", .key = "addresses", .list = true, .has = isDevice, .json = addressesJson},
    {.header = "MAC",
     .key = "mac",
     .has = isDevice,
     .cell = macCell,
     .json = [](const ReportRow& row, text::JsonWriter& out) { out.string(row.device->mac); }},
    {.header = "",
     .key = "malformed",
     .has = [](const ReportRow& row) { return row.malformed != nullptr; },
     .json = [](const ReportRow& row, text::JsonWriter& out) { out.string(row.malformed->shown); }},
    {.header = "IPV4",
     .key = "ips",
     .list = true,
     .has = isDevice,
     .cell = ipv4Cell,
     .wholeCell = ipv4WholeCell,
     .json = ipv4Json},
    {.header = "MS",
     .key = "ms",
     .cell = [](const ReportRow& row, std::string& out) { appendNumber(out, milliseconds(row)); },
     .json = [](const ReportRow& row, text::JsonWriter& out) { out.number(milliseconds(row)); }},
    {.header = "SEEN",
     .key = "seen",
     .shown = Shown::inRounds,
     .cell = [](const ReportRow& row, std::string& out) { appendNumber(out, seen(row)); },
     .json = [](const ReportRow& row, text::JsonWriter& out) { out.number(seen(row)); }},
    {.header = "VIA",
     .key = "via",
     .shown = Shown::whenAnyRowHas,
     .list = true,
     .has = [](const ReportRow& row) { return !row.via.empty(); },
     .cell = viaCell,
     .json = [](const ReportRow& row, text::JsonWriter& out) { textsJson(row.via, out); }},
    {.header = "NOTE",
     .key = "notes",
     .shown = Shown::whenAnyRowHas,
     .list = true,
     .width = kMaxNoteWidth,
     .has = [](const ReportRow& row) { return !row.notes.empty(); },
     .cell = noteCell,
     .json = notesJson},
};

}  // namespace

std::string cutList(std::string_view list, std::size_t width) {
  if (list.size() <= width) {
    return std::string(list);
  }
  const std::size_t items = text::listSize(list);
  // The longest run of first items that fits before its tail.
  std::size_t kept = 0;
  std::size_t keptEnd = 0;
  for (const std::string_view item : text::listItems(list)) {
    if (kept + 1 == items) {
      break;
    }
    const auto end = static_cast<std::size_t>(item.data() + item.size() - list.data());
    const std::string tail = " \u2026 +" + std::to_string(items - kept - 1);
    const std::size_t tailWidth = tail.size() - 2;  // "…" is three bytes wide one
    if (end + tailWidth > width) {
      break;
    }
    ++kept;
    keptEnd = end;
  }
  std::string text(list.substr(0, keptEnd));
  text.append(kept == 0 ? "\u2026 +" : " \u2026 +").append(std::to_string(items - kept));
  return text;
}

std::span<const Column> reportColumns() {
  return kColumns;
}

const Column& reportColumn(std::string_view name) {
  for (const Column& column : kColumns) {
    if (column.key == name || column.header == name) {
      return column;
    }
  }
  throw std::out_of_range("no column " + std::string(name));
}

}  // namespace discover
