#pragma once

#include <cstddef>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One step of UTF-8 decoding. A byte that does not start a well-formed
// sequence (stray continuation byte, overlong form, surrogate, value above
// U+10FFFF, truncated sequence) decodes as the replacement character with a
// width of one byte, so decoding always moves forward.
struct DecodedCodePoint {
  char32_t codePoint;
  std::size_t width;
  bool wellFormed;
};

// Decodes the code point at the start of `text`, which must not be empty.
DecodedCodePoint decodeFirstCodePoint(std::string_view text);

// Whether the code point has the Unicode White_Space property.
bool isWhiteSpace(char32_t codePoint);

// Whether the code point is printable: an ASCII character from space to tilde,
// or a letter, mark, number, punctuation or symbol above U+007F.
bool isPrintable(char32_t codePoint);

// The simple (one-to-one) Unicode lower-case mapping, exact for every code
// point whose lower case is an ASCII letter. Other code points are returned
// unchanged, which is enough for comparing against ASCII words.
char32_t simpleLowerCaseForAsciiWords(char32_t codePoint);

// Removes leading and trailing White_Space characters. Bytes that are not
// well-formed UTF-8 are never white space.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace text
