#include "text/utf8.h"

#include <algorithm>

#include "text/printable_table.h"

namespace text {
namespace {

bool isContinuationByte(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The range allowed for the second byte of a sequence, which is where overlong
// forms, surrogates and values above U+10FFFF are ruled out.
struct SecondByteRange {
  unsigned char low;
  unsigned char high;
};

SecondByteRange secondByteRange(unsigned char lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

// Number of bytes in the sequence a lead byte starts, or 0 for a byte that
// cannot start one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  return 0;
}

char32_t leadBits(unsigned char lead, std::size_t length) {
  switch (length) {
    case 2:
      return lead & 0x1F;
    case 3:
      return lead & 0x0F;
    default:
      return lead & 0x07;
  }
}

constexpr DecodedCodePoint kMalformed{kReplacementCharacter, 1, false};

}  // namespace

DecodedCodePoint decodeFirstCodePoint(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  const std::size_t length = sequenceLength(lead);
  if (length == 1) {
    return {lead, 1, true};
  }
  if (length == 0 || text.size() < length) {
    return kMalformed;
  }
  const auto second = static_cast<unsigned char>(text[1]);
  const SecondByteRange allowed = secondByteRange(lead);
  if (second < allowed.low || second > allowed.high) {
    return kMalformed;
  }
  char32_t codePoint = leadBits(lead, length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuationByte(byte)) {
      return kMalformed;
    }
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  return {codePoint, length, true};
}

bool isWhiteSpace(char32_t codePoint) {
  switch (codePoint) {
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (codePoint >= 0x0009 && codePoint <= 0x000D) ||
             (codePoint >= 0x2000 && codePoint <= 0x200A);
  }
}

bool isPrintable(char32_t codePoint) {
  if (codePoint < 0x80) {
    return codePoint >= 0x20 && codePoint < 0x7F;
  }
  const auto ranges = nonPrintableRanges();
  // The first range that ends at or after the code point is the only one that
  // can contain it.
  const auto candidate = std::lower_bound(
      ranges.begin(), ranges.end(), codePoint,
      [](const CodePointRange& range, char32_t value) { return range.last < value; });
  return candidate == ranges.end() || codePoint < candidate->first;
}

char32_t simpleLowerCaseForAsciiWords(char32_t codePoint) {
  if (codePoint >= U'A' && codePoint <= U'Z') {
    return codePoint + (U'a' - U'A');
  }
  switch (codePoint) {
    case 0x0130:  // LATIN CAPITAL LETTER I WITH DOT ABOVE
      return U'i';
    case 0x212A:  // KELVIN SIGN
      return U'k';
    default:
      return codePoint;
  }
}

std::string_view trimWhiteSpace(std::string_view text) {
  // Decoding runs forwards only: a well-formed sequence can never be swallowed
  // by a malformed one before it, since malformed input advances one byte.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const DecodedCodePoint decoded = decodeFirstCodePoint(text.substr(offset));
    const bool space = decoded.wellFormed && isWhiteSpace(decoded.codePoint);
    if (!space) {
      begin = std::min(begin, offset);
      end = offset + decoded.width;
    }
    offset += decoded.width;
  }
  if (begin >= end) {
    return text.substr(0, 0);
  }
  return text.substr(begin, end - begin);
}

}  // namespace text
