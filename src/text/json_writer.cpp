/*
 * Emits JSON while keeping only a stack of open containers and a flag for a just-written key.
 * Every value goes through beforeValue, which writes the comma and, in an array of lines, the
 * newline and indent. key sets afterKey_, so the value that follows adds no separator of its own.
 */
#include "text/json_writer.h"

#include <array>
#include <charconv>

#include "text/escape.h"

namespace text {

void JsonWriter::beforeValue() {
  // A value right after its key is already separated by the colon.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // A top-level value has no container and so needs no separator.
  if (levels_.empty()) {
    return;
  }
  Level& level = levels_.back();
  if (!level.empty) {
    out_.push_back(',');
  }
  if (level.lines) {
    out_.append("\n  ");
  }
  level.empty = false;
}

void JsonWriter::start(char open, bool lines) {
  beforeValue();
  out_.push_back(open);
  // The level is pushed after beforeValue, so the separator belongs to the enclosing container.
  levels_.push_back({.lines = lines});
}

void JsonWriter::end(char close) {
  if (!levels_.empty()) {
    // The closing newline is written only when an item was written, so an empty array of lines
    // stays "[]".
    if (levels_.back().lines && !levels_.back().empty) {
      out_.push_back('\n');
    }
    levels_.pop_back();
  }
  out_.push_back(close);
}

void JsonWriter::startObject() {
  start('{', false);
}

void JsonWriter::endObject() {
  end('}');
}

void JsonWriter::startArray() {
  start('[', false);
}

void JsonWriter::startArrayOfLines() {
  start('[', true);
}

void JsonWriter::endArray() {
  end(']');
}

void JsonWriter::key(std::string_view name) {
  beforeValue();
  appendJsonString(out_, name);
  out_.push_back(':');
  afterKey_ = true;
}

void JsonWriter::string(std::string_view value) {
  beforeValue();
  appendJsonString(out_, value);
}

void JsonWriter::number(std::int64_t value) {
  beforeValue();
  // 24 characters hold any int64 in decimal, which needs at most 20 including the sign.
  std::array<char, 24> digits{};
  out_.append(digits.data(),
              std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr);
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  out_.append(value ? "true" : "false");
}

void JsonWriter::stringField(std::string_view name, std::string_view value) {
  key(name);
  string(value);
}

void JsonWriter::numberField(std::string_view name, std::int64_t value) {
  key(name);
  number(value);
}

void JsonWriter::boolField(std::string_view name, bool value) {
  key(name);
  boolean(value);
}

}  // namespace text
