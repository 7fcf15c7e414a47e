#include "convert/quote.h"

#include <cstddef>
#include <cstdint>

#include "convert/utf8.h"

namespace convert {
namespace {

void appendHex(std::string& out, std::uint32_t value, int digits) {
  constexpr std::string_view kHexDigits = "0123456789abcdef";
  // Writes exactly `digits` digits, most significant first, padding with zeros: 0x7 with 2 digits
  // takes shifts 4 and 0 and gives "07".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

// The named escape of an ASCII control character, or 0 when it has none.
char namedEscape(char32_t codePoint) {
  switch (codePoint) {
    case U'\a':
      return 'a';
    case U'\b':
      return 'b';
    case U'\f':
      return 'f';
    case U'\n':
      return 'n';
    case U'\r':
      return 'r';
    case U'\t':
      return 't';
    case U'\v':
      return 'v';
    default:
      return 0;
  }
}

void appendEscapedCodePoint(std::string& out, char32_t codePoint) {
  if (const char name = namedEscape(codePoint); name != 0) {
    out.push_back('\\');
    out.push_back(name);
  } else if (codePoint < 0x80) {
    out.append("\\x");
    appendHex(out, codePoint, 2);
  } else if (codePoint < 0x10000) {
    out.append("\\u");
    appendHex(out, codePoint, 4);
  } else {
    out.append("\\U");
    appendHex(out, codePoint, 8);
  }
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t offset = 0; offset < text.size();) {
    const DecodedCodePoint decoded = decodeFirstCodePoint(text.substr(offset));
    const std::string_view bytes = text.substr(offset, decoded.width);
    offset += decoded.width;
    // A sequence that is not well formed is shown by its first byte alone, as \xNN.
    if (!decoded.wellFormed) {
      out.append("\\x");
      appendHex(out, static_cast<unsigned char>(bytes.front()), 2);
    } else if (decoded.codePoint == U'"' || decoded.codePoint == U'\\') {
      out.push_back('\\');
      out.append(bytes);
    } else if (isPrintable(decoded.codePoint)) {
      out.append(bytes);
    } else {
      appendEscapedCodePoint(out, decoded.codePoint);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace convert
