/*
 * Checks the table writer: cutItems shortens a comma list to a width, wrapWords splits a note at
 * spaces, fitTable lays rows out in padded columns for a given width and colour setting, and
 * fitLines does the same a batch at a time, carrying column widths between calls in a FitLayout.
 * Most cases share kColumns and row(), so only address, IP list, note and link vary. Expected
 * outputs are written out whole, so any change in spacing, trailing blanks or escape placement
 * fails as a string mismatch. The last test covers how the platform layer picks terminal width and
 * colour.
 */
#include "discover/views/fit.h"
#include "support/lines.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace discover {
namespace {

// The three Give::never columns are never cut, IPV4 and VIA may lose whole items at a time, and
// NOTE moves to indented lines of its own when it does not fit, as the layout cases below show.
const FitColumn kColumns[] = {
    {"ADDRESS", Give::never}, {"MAC", Give::never}, {"MS", Give::never},
    {"IPV4", Give::items},    {"VIA", Give::items}, {"NOTE", Give::wrap},
};

// MAC and MS are fixed so only the cells under test vary; the note carries Paint::note, which is
// what gets it coloured in the colour test.
FitRow row(std::string address, std::string ips, std::string note = "", std::string via = "eth0") {
  return {{std::move(address)}, {"02:00:00:00:00:09"}, {"503"},
          {std::move(ips)},     {std::move(via)},      {std::move(note), Paint::note}};
}

std::string addresses(int count) {
  std::string list;
  for (int i = 1; i <= count; ++i) {
    list += (i == 1 ? "" : ",") + std::string("198.51.100.") + std::to_string(i);
  }
  return list;
}

using support::linesOf;

TEST(DiscoverFit, ListsAreCutAfterAWholeItemNamesStayWhole) {
  const struct {
    std::string_view list;
    std::size_t width;
    std::string cell;
  } cases[] = {
      {"192.0.2.1,192.0.2.2", 19, "192.0.2.1,192.0.2.2"},
      {"192.0.2.1,192.0.2.2", 18, "192.0.2.1 \u2026 +1"},
      {"192.0.2.1,192.0.2.2", 13, "\u2026 +2"},
      {"1,2,3,4,5,6,7,8,9,10,11,12", 9, "1,2 \u2026 +10"},
      // A comma in a quoted (escaped) name is part of the name.
      {"\"c,\\x22d\",eth1,eth2", 19, "\"c,\\x22d\",eth1,eth2"},
      {"\"c,\\x22d\",eth1,eth2", 18, "\"c,\\x22d\" \u2026 +2"},
      {"\"c,\\x22d\",eth1,eth2", 8, "\u2026 +3"},
      // One item that does not fit is cut after a character; UTF-8 counts
      // one column a character.
      {"\"bad \\x00 answer\"", 8, "\"bad \\x\u2026"},
      {"caf\u00e9-\u00fcber-lan", 6, "caf\u00e9-\u2026"},
      {"caf\u00e9-\u00fcber-lan", 13, "caf\u00e9-\u00fcber-lan"},
      {"eth0", 0, ""},
  };
  // Width is measured in columns by textWidth, not in bytes, so the UTF-8 cases must also stay
  // within the limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " in " + std::to_string(c.width));
    EXPECT_EQ(cutItems(c.list, c.width), c.cell);
    EXPECT_LE(textWidth(cutItems(c.list, c.width)), c.width);
  }
}

TEST(DiscoverFit, WordsWrapAtSpacesOnly) {
  using Lines = std::vector<std::string_view>;
  // The first line stops at "no IPv4 address on", which is 18 columns, because adding " eth0's"
  // would make it 25.
  EXPECT_EQ(wrapWords("no IPv4 address on eth0's network 192.0.2.0/24", 20),
            (Lines{"no IPv4 address on", "eth0's network", "192.0.2.0/24"}));
  EXPECT_EQ(wrapWords("a bb ccc", 4), (Lines{"a bb", "ccc"}));
  // A word longer than the line stands alone, whole.
  EXPECT_EQ(wrapWords("x \"a-very-long-name\" y", 6), (Lines{"x", "\"a-very-long-name\"", "y"}));
  // Outer spaces are dropped but the double space inside is kept.
  EXPECT_EQ(wrapWords("  two  spaces ", 80), (Lines{"two  spaces"}));
  // Empty text gives no lines at all, not one empty line.
  EXPECT_EQ(wrapWords("", 10), Lines{});
}

// Columns are padded to their widest cell or header and separated by two spaces, and NOTE gets a
// header only when some note stays in its column. At 80, the fixed cells take 12+19+5 columns
// before IPV4 and 2+4 after it, leaving 38 for IPV4. Two addresses plus " … +18" take 31 and a
// third would need 44, yet the column is still padded to the full 38.
TEST(DiscoverFit, LinesFitTheScreen) {
  const std::string note = "no IPv4 address on eth0's network 192.0.2.0/24";
  // At 30, the address alone is 30 columns wide, so fits is false and only the trailing-space
  // check applies.
  const struct {
    std::string name;
    std::size_t width;
    std::vector<FitRow> rows;
    std::string text;
    bool fits = true;  // every line within the width
  } cases[] = {
      {"room for everything: as a pipe gets it",
       120,
       {row("192.0.2.9", "192.0.2.9", "MAC also claimed by 192.0.2.20"),
        row("192.0.2.10", "192.0.2.10")},
       "ADDRESS     MAC                MS   IPV4        VIA   NOTE\n"
       "192.0.2.9   02:00:00:00:00:09  503  192.0.2.9   eth0  MAC also claimed by 192.0.2.20\n"
       "192.0.2.10  02:00:00:00:00:09  503  192.0.2.10  eth0\n"},
      {"a long list is cut to the screen, with the count of the rest",
       80,
       {row("192.0.2.9", addresses(20)), row("192.0.2.10", "192.0.2.10")},
       "ADDRESS     MAC                MS   IPV4                                    VIA\n"
       "192.0.2.9   02:00:00:00:00:09  503  198.51.100.1,198.51.100.2 \u2026 +18         eth0\n"
       "192.0.2.10  02:00:00:00:00:09  503  192.0.2.10                              eth0\n"},
      {"a note that does not fit gets lines of its own, between words",
       60,
       {row("192.0.2.9", "192.0.2.9", note), row("192.0.2.10", "192.0.2.10")},
       "ADDRESS     MAC                MS   IPV4        VIA\n"
       "192.0.2.9   02:00:00:00:00:09  503  192.0.2.9   eth0\n"
       "    no IPv4 address on eth0's network 192.0.2.0/24\n"
       "192.0.2.10  02:00:00:00:00:09  503  192.0.2.10  eth0\n"},
      {"a very long note is broken between words on a narrow screen",
       44,
       {row("192.0.2.9", "-", note, "")},
       "ADDRESS    MAC                MS   IPV4  VIA\n"
       "192.0.2.9  02:00:00:00:00:09  503  -\n"
       "    no IPv4 address on eth0's network\n"
       "    192.0.2.0/24\n"},
      {"short notes stay in their column, long ones move",
       72,
       {row("192.0.2.9", "192.0.2.9", "no IPv4 address"), row("192.0.2.10", "192.0.2.10", note)},
       "ADDRESS     MAC                MS   IPV4        VIA   NOTE\n"
       "192.0.2.9   02:00:00:00:00:09  503  192.0.2.9   eth0  no IPv4 address\n"
       "192.0.2.10  02:00:00:00:00:09  503  192.0.2.10  eth0\n"
       "    no IPv4 address on eth0's network 192.0.2.0/24\n"},
      {"narrower than the fixed columns: lists at their narrowest, the terminal wraps",
       30,
       {row("fe80::1234:5678:9abc:def0%eth0", addresses(3))},
       "ADDRESS                         MAC                MS   IPV4                  VIA\n"
       "fe80::1234:5678:9abc:def0%eth0  02:00:00:00:00:09  503  198.51.100.1 \u2026 +2     eth0\n",
       false},
      {"escaped and UTF-8 names take one column a character",
       70,
       {row("fe80::1%\"e\\x1b\"", "-", "", "\"e\\x1b\",caf\u00e9")},
       "ADDRESS          MAC                MS   IPV4  VIA\n"
       "fe80::1%\"e\\x1b\"  02:00:00:00:00:09  503  -     \"e\\x1b\",caf\u00e9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = fitTable(kColumns, c.rows, {c.width, false});
    EXPECT_EQ(text, c.text);
    // A line must end in a visible character even when its last cells are empty.
    for (const std::string& line : linesOf(text)) {
      EXPECT_NE(line.back(), ' ') << line;
      EXPECT_TRUE(!c.fits || textWidth(line) <= c.width) << line;
    }
  }
  EXPECT_EQ(fitTable(kColumns, {}, {80, false}), "");
}

// Escape sequences surround only the note or event text, never the padding, and they take no
// width: the uncoloured run gives the same column positions.
TEST(DiscoverFit, ColourWrapsNotesAndEventsOnly) {
  const std::vector<FitRow> rows = {row("192.0.2.9", "192.0.2.9", "no IPv4 address"),
                                    row("192.0.2.10", "192.0.2.10", "no IPv4 address on eth0")};
  EXPECT_EQ(fitTable(kColumns, rows, {70, true}),
            "ADDRESS     MAC                MS   IPV4        VIA   NOTE\n"
            "192.0.2.9   02:00:00:00:00:09  503  192.0.2.9   eth0  \x1b[33mno IPv4 address\x1b[0m\n"
            "192.0.2.10  02:00:00:00:00:09  503  192.0.2.10  eth0\n"
            "    \x1b[33mno IPv4 address on eth0\x1b[0m\n");
  // The same without colour: the sequences took no width.
  EXPECT_EQ(fitTable(kColumns, rows, {70, false}),
            "ADDRESS     MAC                MS   IPV4        VIA   NOTE\n"
            "192.0.2.9   02:00:00:00:00:09  503  192.0.2.9   eth0  no IPv4 address\n"
            "192.0.2.10  02:00:00:00:00:09  503  192.0.2.10  eth0\n"
            "    no IPv4 address on eth0\n");
  // The leading spaces of "  TIME" count toward its width, and each Paint value gets its own
  // sequence; the empty address on the last row leaves no padding behind.
  const FitColumn events[] = {{"  TIME", Give::never}, {"ADDRESS", Give::never}};
  const std::vector<FitRow> lines = {{{"+ 12:00", Paint::appeared}, {"192.0.2.9"}},
                                     {{"~ 12:00", Paint::changed}, {"192.0.2.10"}},
                                     {{"- 12:00", Paint::gone}, {""}}};
  EXPECT_EQ(fitTable(events, lines, {80, true}),
            "  TIME   ADDRESS\n"
            "\x1b[32m+ 12:00\x1b[0m  192.0.2.9\n"
            "\x1b[36m~ 12:00\x1b[0m  192.0.2.10\n"
            "\x1b[31m- 12:00\x1b[0m\n");
}

TEST(DiscoverFit, LaterLinesKeepTheColumnsAndRepeatTheHeaderWhenTheyChange) {
  // The layout persists between calls, so each call measures its row against the columns already
  // shown and prints a header only when they change.
  FitLayout layout;
  const auto next = [&layout](const FitRow& one) {
    return fitLines(kColumns, std::span(&one, 1), {80, false}, layout);
  };
  EXPECT_EQ(next(row("192.0.2.10", "192.0.2.10")),
            "ADDRESS     MAC                MS   IPV4        VIA\n"
            "192.0.2.10  02:00:00:00:00:09  503  192.0.2.10  eth0\n");
  // Narrower cells keep the columns; no header.
  EXPECT_EQ(next(row("192.0.2.9", "192.0.2.9")),
            "192.0.2.9   02:00:00:00:00:09  503  192.0.2.9   eth0\n");
  // A note that fits its column adds it to the header.
  EXPECT_EQ(next(row("192.0.2.9", "192.0.2.9", "no IPv4 address")),
            "ADDRESS     MAC                MS   IPV4        VIA   NOTE\n"
            "192.0.2.9   02:00:00:00:00:09  503  192.0.2.9   eth0  no IPv4 address\n");
  // A wider list widens its column, under a new header.
  EXPECT_EQ(next(row("192.0.2.9", "192.0.2.9,192.0.2.99")),
            "ADDRESS     MAC                MS   IPV4                  VIA   NOTE\n"
            "192.0.2.9   02:00:00:00:00:09  503  192.0.2.9,192.0.2.99  eth0\n");
  // Columns do not shrink back: the widened IPV4 keeps its width for a shorter list, so no header
  // is printed, and NOTE stayed in the header above even for a row without a note.
  EXPECT_EQ(next(row("192.0.2.9", "192.0.2.9")),
            "192.0.2.9   02:00:00:00:00:09  503  192.0.2.9             eth0\n");
}

// Width falls back to 80 for a missing, empty, zero, negative, partly numeric or overflowing
// value. Colour is refused when the first argument is any non-empty value, or when the second is
// null or "dumb".
TEST(DiscoverTerminal, EnvironmentDecidesWidthAndColour) {
  EXPECT_EQ(platform::columnsFromEnvironment(nullptr), 80u);
  EXPECT_EQ(platform::columnsFromEnvironment(""), 80u);
  EXPECT_EQ(platform::columnsFromEnvironment("132"), 132u);
  EXPECT_EQ(platform::columnsFromEnvironment("0"), 80u);
  EXPECT_EQ(platform::columnsFromEnvironment("-5"), 80u);
  EXPECT_EQ(platform::columnsFromEnvironment("12x"), 80u);
  EXPECT_EQ(platform::columnsFromEnvironment("99999999999999999999"), 80u);

  EXPECT_TRUE(platform::colourAllowed(nullptr, "xterm-256color"));
  EXPECT_TRUE(platform::colourAllowed("", "xterm"));  // empty: as if unset
  EXPECT_FALSE(platform::colourAllowed("1", "xterm"));
  EXPECT_FALSE(platform::colourAllowed("0", "xterm"));  // any value
  EXPECT_FALSE(platform::colourAllowed(nullptr, "dumb"));
  EXPECT_FALSE(platform::colourAllowed(nullptr, nullptr));
}

}  // namespace
}  // namespace discover
