#pragma once

#include <string>
#include <string_view>

namespace convert {

// Puts `text` in double quotes for an error message, so that every byte of it
// can be seen: double quotes and backslashes get a backslash, the usual
// control characters their named escape (\a \b \f \n \r \t \v), other ASCII
// controls and bytes that are not well-formed UTF-8 become \xNN, and code
// points that are not printable become \uNNNN or \UNNNNNNNN. Printable
// non-ASCII characters are kept as they are.
std::string quoteText(std::string_view text);

}  // namespace convert
