/*
 * Builds each report column's table cell and JSON value from a ReportRow, which points at either a
 * device or a sender of malformed answers, and lists the columns in kColumns. JSON functions that
 * read row.device sit behind a `has` that checks it. Cell functions handle both kinds of row,
 * since the table asks every row for its cell. cutList shortens a comma-separated cell at a whole
 * item, and reportColumn finds a column by key or header.
 */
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
  // 24 bytes hold any int64 in decimal (at most 19 digits and a sign), so to_chars cannot run out
  // of room; its returned ptr marks where the digits end.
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
  // Only reached for device rows, since the column's `has` is isDevice.
  for (const platform::IpAddress& address : row.device->addresses) {
    addressJson(address, out);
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

std::vector<std::string> ipv4Texts(std::span<const Ipv4> ips) {
  std::vector<std::string> texts;
  texts.reserve(ips.size());
  for (const Ipv4& ip : ips) {
    texts.push_back(ipv4Text(ip));
  }
  return texts;
}

// Interface names may hold any byte but a few: each is shown as a person
// reads it, so the table stays printable and a comma in a name is not taken
// for the one between names.
void viaCell(const ReportRow& row, std::string& out) {
  if (!row.device) {
    return;
  }
  const std::span<const std::string_view> via = row.device->via;
  for (std::size_t i = 0; i < via.size(); ++i) {
    out.append(i == 0 ? "" : ",").append(linkNameText(via[i]));
  }
}

// The answers were checked, so hardware addresses and IPv4 lists are
// printable; a malformed answer's bytes come escaped.
void macCell(const ReportRow& row, std::string& out) {
  if (!row.device) {
    out.append("malformed");
  } else {
    // An empty hardware address shows "-", so a device's cell is never blank.
    out.append(row.device->mac.empty() ? "-" : row.device->mac);
  }
}

void ipv4WholeCell(const ReportRow& row, std::string& out) {
  if (!row.device) {
    // A malformed sender has no IPv4 list; its shown text goes in double quotes instead.
    out.append("\"").append(row.malformed->shown).append("\"");
  } else {
    const std::span<const Ipv4> ips = row.device->ips;
    for (std::size_t i = 0; i < ips.size(); ++i) {
      out.append(i == 0 ? "" : ",").append(ipv4Text(ips[i]));
    }
    if (ips.empty()) {
      out.append("-");
    }
  }
}

void ipv4Cell(const ReportRow& row, std::string& out) {
  // Only a non-empty device list is cut here. Malformed rows and empty lists come out exactly as
  // ipv4WholeCell makes them.
  if (row.device && !row.device->ips.empty()) {
    out.append(cutList(ipv4Texts(row.device->ips), kMaxCellWidth));
  } else {
    ipv4WholeCell(row, out);
  }
}

void ipv4Json(const ReportRow& row, text::JsonWriter& out) {
  // One buffer is reused for every address; writeIpv4Text returns the length written this time.
  std::array<char, kMaxIpv4Text> text{};
  out.startArray();
  for (const Ipv4& ip : row.device->ips) {
    out.string({text.data(), writeIpv4Text(text, ip)});
  }
  out.endArray();
}

std::int64_t milliseconds(const ReportRow& row) {
  // Exactly one of device and malformed is set, so malformed is read whenever device is null.
  return row.device ? row.device->milliseconds : row.malformed->milliseconds;
}

std::uint32_t seen(const ReportRow& row) {
  return row.device ? row.device->seen : row.malformed->seen;
}

// Several notes are joined by "; ".
void noteCell(const ReportRow& row, std::string& out) {
  if (!row.device) {
    return;
  }
  const std::span<const std::string> notes = row.device->notes;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    out.append(i == 0 ? "" : "; ").append(notes[i]);
  }
}

void notesJson(const ReportRow& row, text::JsonWriter& out) {
  out.startArray();
  for (const std::string& note : row.device->notes) {
    out.string(note);
  }
  out.endArray();
}

// "addresses" and "malformed" have an empty header, so they have no cell. MAC's JSON reads
// row.device behind isDevice, while its cell shows "malformed" for the other kind of row.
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
     .has = [](const ReportRow& row) { return row.device && !row.device->via.empty(); },
     .cell = viaCell,
     .json = [](const ReportRow& row, text::JsonWriter& out) { textsJson(row.device->via, out); }},
    {.header = "NOTE",
     .key = "notes",
     .shown = Shown::whenAnyRowHas,
     .list = true,
     .width = kMaxNoteWidth,
     .has = [](const ReportRow& row) { return row.device && !row.device->notes.empty(); },
     .cell = noteCell,
     .json = notesJson},
};

}  // namespace

std::string cutList(std::span<const std::string> list, std::size_t width) {
  // whole is the joined length: every item's bytes plus one comma between each pair. An empty list
  // gives 0 and an empty result.
  std::size_t whole = list.empty() ? 0 : list.size() - 1;
  for (const std::string& item : list) {
    whole += item.size();
  }
  const std::size_t items = list.size();
  // The longest run of first items that fits before its tail (all of them
  // when the whole list fits).
  std::size_t kept = 0;
  std::size_t keptEnd = 0;
  for (const std::string& item : list) {
    const std::size_t end = keptEnd + (kept == 0 ? 0 : 1) + item.size();
    // Tested on the first pass, so a list that fits whole stops the loop at once with every item
    // kept.
    if (whole <= width) {
      kept = items;
      break;
    }
    // Reaching the last item means the whole list was too long, so it stays out and the tail
    // counts it.
    if (kept + 1 == items) {
      break;
    }
    // The tail that would follow if this item is kept counts the items after it; keeping the first
    // of 3 gives " … +2".
    const std::string tail = " \u2026 +" + std::to_string(items - kept - 1);
    const std::size_t tailWidth = tail.size() - 2;  // "…" is three bytes wide one
    if (end + tailWidth > width) {
      break;
    }
    ++kept;
    keptEnd = end;
  }
  std::string text;
  for (std::size_t i = 0; i < kept; ++i) {
    text.append(i == 0 ? "" : ",").append(list[i]);
  }
  if (kept < items) {
    // With no item kept, the tail drops its leading space, e.g. "… +3".
    text.append(kept == 0 ? "\u2026 +" : " \u2026 +").append(std::to_string(items - kept));
  }
  return text;
}

std::string cutList(std::string_view list, std::size_t width) {
  std::vector<std::string> items;
  // text::listItems splits the text; each piece is copied into a string for the span overload.
  for (const std::string_view item : text::listItems(list)) {
    items.emplace_back(item);
  }
  return cutList(items, width);
}

std::span<const Column> reportColumns() {
  return kColumns;
}

const Column& reportColumn(std::string_view name) {
  for (const Column& column : kColumns) {
    // The first entry whose key or header equals the name wins.
    if (column.key == name || column.header == name) {
      return column;
    }
  }
  throw std::out_of_range("no column " + std::string(name));
}

}  // namespace discover
