#include "text/escape.h"

#include <cstdint>

#include "text/utf8.h"

namespace text {
namespace {

// Appends `prefix` and `value` as `digits` lower-case hex digits.
void appendHex(std::string& out, std::string_view prefix, std::uint32_t value, int digits) {
  constexpr std::string_view kHexDigits = "0123456789abcdef";
  out.append(prefix);
  // Works from the highest nibble down: value 0x1F with 2 digits uses shifts 4 then 0 and writes
  // "1f".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

void appendByteEscape(std::string& out, char byte) {
  appendHex(out, "\\x", static_cast<unsigned char>(byte), 2);
}

// The bytes with every byte that `kept` refuses written as \xNN.
std::string escapeEachByte(std::string_view bytes, bool (*kept)(char)) {
  std::string out;
  // The reservation assumes most bytes are kept; each escaped byte grows the string by three more
  // characters.
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    if (kept(byte)) {
      out.push_back(byte);
    } else {
      appendByteEscape(out, byte);
    }
  }
  return out;
}

bool printableAscii(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value >= 0x20 && value <= 0x7e;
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
    appendHex(out, "\\x", codePoint, 2);
  } else if (codePoint < 0x10000) {
    appendHex(out, "\\u", codePoint, 4);
  } else {
    appendHex(out, "\\U", codePoint, 8);
  }
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  // Two extra characters cover the opening and closing quotes.
  out.reserve(text.size() + 2);
  for (std::size_t offset = 0; offset < text.size();) {
    // The decode starts at the current offset, and offset advances by the reported width. For a
    // malformed sequence only its first byte is written, as \xNN.
    const DecodedCodePoint decoded = decodeFirstCodePoint(text.substr(offset));
    const std::string_view bytes = text.substr(offset, decoded.width);
    offset += decoded.width;
    if (!decoded.wellFormed) {
      appendByteEscape(out, bytes.front());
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

bool keptByEscapeBytes(char byte) {
  return printableAscii(byte) && byte != '\\' && byte != '"';
}

std::string escapeBytes(std::string_view bytes) {
  return escapeEachByte(bytes, keptByEscapeBytes);
}

bool keptInCell(char byte) {
  return printableAscii(byte);
}

std::size_t escapedCellSize(std::string_view text) {
  std::size_t size = 0;
  for (const char byte : text) {
    // Each refused byte becomes \xNN, which is four characters, matching escapeCell; "a\tb"
    // measures 1+4+1 = 6.
    size += keptInCell(byte) ? 1 : 4;
  }
  return size;
}

std::string escapeCell(std::string_view text) {
  return escapeEachByte(text, keptInCell);
}

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char byte : text) {
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(byte);
    } else if (printableAscii(byte)) {
      out.push_back(byte);
    } else {
      appendHex(out, "\\u00", static_cast<unsigned char>(byte), 2);
    }
  }
  out.push_back('"');
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

}  // namespace text
