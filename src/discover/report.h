#pragma once

// The answers of a run in sender order, and the two ways of printing them.

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discover/answer_book.h"
#include "discover/notes.h"

namespace discover {

// A table cell longer than this many characters is cut to this many, the
// last one "…" (JSON keeps everything); notes, the last column, may be longer.
inline constexpr std::size_t kMaxCellWidth = 64;
inline constexpr std::size_t kMaxNoteWidth = 160;

// One line of the output: a device or a sender of malformed answers.
struct ReportRow {
  const Device* device = nullptr;  // exactly one of the two is set
  const Malformed* malformed = nullptr;
  std::span<const Note> notes;  // the device's notes

  const platform::IpAddress& sender() const { return device ? device->sender : malformed->sender; }
};

// The book's devices and the malformed answers of senders that are no device,
// sorted by sender (senderLess), each device with its notes.
std::pmr::vector<ReportRow> reportRows(const AnswerBook& book, std::span<const Note> notes);

// How to print the rows.
struct ReportStyle {
  bool seen = false;  // show in how many rounds each sender answered
};

// Receives the output in pieces of whole lines, about 64 KiB each, so that a
// long list never has to be held whole.
using OutputSink = std::function<void(std::string_view)>;

// A header line and one line per row, columns separated by two spaces and
// padded to the widest cell but the last (no line ends in a space): ADDRESS,
// MAC, MS, SEEN (with style.seen), IPV4 and, when any row has a note, NOTE.
// The address is written as text::escapeBytes writes it (only an interface name in
// its zone can need that); an empty hardware address or IPv4 list is "-"; a
// malformed answer has "malformed" as MAC and its escaped bytes in double
// quotes as IPV4; notes are joined by "; ". Cells are cut to kMaxCellWidth
// characters, notes to kMaxNoteWidth. Nothing for no rows.
void writeTable(std::span<const ReportRow> rows, ReportStyle style, const OutputSink& sink);
std::string formatTable(std::span<const ReportRow> rows, ReportStyle style = {});

// One JSON array, one object per line:
// {"address":"...","mac":"...","ips":["..."],"ms":N}, or for a malformed
// answer {"address":"...","malformed":"<escaped bytes>","ms":N}; with
// style.seen each also has "seen":N, and a device with notes "notes":["..."].
// "[]" for no rows.
void writeJson(std::span<const ReportRow> rows, ReportStyle style, const OutputSink& sink);
std::string formatJson(std::span<const ReportRow> rows, ReportStyle style = {});

// A table cell: escaped as text::escapeCell escapes it, so a row stays one
// line, and text longer than `width` characters cut to width - 1 and "…".
std::string tableCell(std::string_view text, std::size_t width = kMaxCellWidth);

}  // namespace discover
