#pragma once

// The lines that tell watch events: a table form for people and NDJSON for
// programs, each a whole line. Pure.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discover/devices/watch.h"
#include "discover/views/fit.h"

namespace discover {

// The widest cell each column of the table form has had so far, so that
// later lines line up with earlier ones as far as they can.
struct EventColumnWidths {
  std::vector<std::size_t> widths;
};

// One line per event, "<mark> <local time>  <cells>\n": the mark of
// eventMark, the time as given, then the device's cells as the table has
// them (the columns that a one-round table of this device would show),
// separated by two spaces and padded to the widest cell of their column so
// far, these events' included, the last cell excepted. A changed device's
// line ends in what differed before: "(was ADDRESS fe80::9%eth0; IPV4 -)".
std::string eventTableLines(std::span<const WatchEvent> events, std::string_view localTime,
                            EventColumnWidths& widths);

// The same events for a terminal (see fitLines): a header before the first
// line and again when the columns change, "<mark> <local time>" first, in
// the colour of the event when screen.colour, then the device's columns
// aligned, lists cut and notes wrapped to fit screen.width; what a changed
// device was ("(was ...)", as above) on lines of its own under it. `layout` keeps
// the columns of the lines before.
std::string eventTerminalLines(std::span<const WatchEvent> events, std::string_view localTime,
                               Screen screen, FitLayout& layout);

// {"event":"<name>","time":"<utcTime>",<the device's members as -json's
// array has them>}, and a line feed; a changed device's ends in
// "before":{...}, the members that differed before, as they were.
std::string eventJsonLine(const WatchEvent& event, std::string_view utcTime);

}  // namespace discover
