#include "text/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace text {
namespace {

TEST(QuoteText, EscapesWhatCannotBeSeen) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"plain 123 ~", "\"plain 123 ~\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\x00\\x01\\x1f\\x7f\""},
      // Printable non-ASCII characters stay as UTF-8.
      {"\u00e9\u65e5\u00bd\U0001f600\ufffd", "\"\u00e9\u65e5\u00bd\U0001f600\ufffd\""},
      // C1 controls, non-ASCII white space and format characters.
      {"\u0080\u009f\u0085\u00a0\u00ad\u3000", "\"\\u0080\\u009f\\u0085\\u00a0\\u00ad\\u3000\""},
      {"\u200b\u200f\u2028\u202e\u2060\u2064\ufeff",
       "\"\\u200b\\u200f\\u2028\\u202e\\u2060\\u2064\\ufeff\""},
      // Private use, noncharacters and unassigned code points.
      {"\ue000\ufdd0\uffff\U0010ffff\U000e0001", "\"\\ue000\\ufdd0\\uffff\\U0010ffff\\U000e0001\""},
      // Malformed UTF-8 is escaped byte by byte: stray continuation, overlong
      // form, encoded surrogate, above U+10FFFF, truncated sequence.
      {"\x80\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82",
       "\"\\x80\\xc0\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80\\xe2\\x82\""},
      // A truncated sequence does not swallow the character after it.
      {"\xe2\x82Z", "\"\\xe2\\x82Z\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(quoteText(text), expected);
  }
}

TEST(EscapeBytes, LeavesPlainPrintableTextThatCanStandInQuotes) {
  const struct {
    std::string bytes;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"plain text ~!", "plain text ~!"},
      {"a\r\n", "a\\x0d\\x0a"},
      {std::string("\0\x1f\x7f\x80\xff", 5), "\\x00\\x1f\\x7f\\x80\\xff"},
      {"\\x41 \"q\"", "\\x5cx41 \\x22q\\x22"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeBytes(c.bytes), c.escaped);
  }
}

TEST(JsonString, EscapesQuotesBackslashesAndEveryByteOutsidePrintableAscii) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {" plain ~", "\" plain ~\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\n\x01\0\x1f\x7f\xe9", 6), "\"\\u000a\\u0001\\u0000\\u001f\\u007f\\u00e9\""},
  };
  for (const auto& [bytes, literal] : cases) {
    EXPECT_EQ(jsonString(bytes), literal);
  }
}

// The byte escapers differ only in what they keep: a table cell keeps '\' and
// '"' (the cell is not quoted), received bytes escape them, JSON names them.
TEST(ByteEscapers, DifferWhereTheirPurposesDiffer) {
  const struct {
    std::string bytes;
    std::string escapedBytes;
    std::string cell;
    std::string json;
  } cases[] = {
      {"a \\ \"", "a \\x5c \\x22", "a \\ \"", "\"a \\\\ \\\"\""},
      {"\t\x7f\xc3\xa9", "\\x09\\x7f\\xc3\\xa9", "\\x09\\x7f\\xc3\\xa9",
       "\"\\u0009\\u007f\\u00c3\\u00a9\""},
      {"eth\n0", "eth\\x0a0", "eth\\x0a0", "\"eth\\u000a0\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeBytes(c.bytes), c.escapedBytes) << c.bytes;
    EXPECT_EQ(escapeCell(c.bytes), c.cell) << c.bytes;
    EXPECT_EQ(escapedCellSize(c.bytes), c.cell.size()) << c.bytes;
    EXPECT_EQ(jsonString(c.bytes), c.json) << c.bytes;
  }
}

}  // namespace
}  // namespace text
