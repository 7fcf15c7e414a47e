#pragma once

// Every escaper for text that leaves the process, one per purpose. Each one
// states below, once, which bytes it keeps as they are; every other byte (or
// code point) is written as a backslash escape, so that what is printed stays
// on its line and shows each byte it stands for.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Fatal texts: `text` in double quotes, so that every byte of it can be seen.
// Kept: printable code points, that is ASCII 0x20 to 0x7e and every letter,
// mark, number, punctuation and symbol above U+007F (the generated table in
// printable_table.cpp), as their UTF-8 bytes. Escaped: '"' and '\' with a
// backslash; the controls \a \b \f \n \r \t \v by name; other ASCII controls
// and every byte that is not well-formed UTF-8 as \xNN; other code points as
// \uNNNN or \UNNNNNNNN.
std::string quoteText(std::string_view text);

// Bytes received from the network, shown so that they can stand between
// double quotes and be read back unambiguously.
// Kept: 0x20 to 0x7e except '\' and '"'. Escaped: every other byte as \xNN.
bool keptByEscapeBytes(char byte);
std::string escapeBytes(std::string_view bytes);

// Table cells: a row must stay one line of plain ASCII.
// Kept: 0x20 to 0x7e. Escaped: every other byte as \xNN.
bool keptInCell(char byte);
// The size of the cell's escaped text, and the escaped text itself.
std::size_t escapedCellSize(std::string_view text);
std::string escapeCell(std::string_view text);

// JSON strings: a string literal that is always ASCII.
// Kept: 0x20 to 0x7e except '"' and '\'. Escaped: '"' and '\' with a
// backslash; every other byte as \u00NN (each byte stands for itself, as in
// Latin-1).
void appendJsonString(std::string& out, std::string_view text);
std::string jsonString(std::string_view text);

}  // namespace text
