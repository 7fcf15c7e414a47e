#pragma once

// The one writer of JSON text: every JSON byte the programs print is written
// through it, its strings through appendJsonString (escape.h). It appends to
// a string it is given and keeps only the nesting, so a caller may hand on
// and clear what has been written between two values, and so stream a long
// array. It checks nothing: a value without a key in an object, or an end
// that closes another kind of container, is the caller's mistake.
//
//   std::string out;
//   text::JsonWriter json(out);
//   json.startObject();
//   json.stringField("event", "appeared");   // {"event":"appeared",
//   json.numberField("ms", 12);              //  "ms":12}
//   json.endObject();

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  // An object or array on one line: {"a":1,"b":["x","y"]}.
  void startObject();
  void endObject();
  void startArray();
  // An array with each item on a line of its own, indented by two spaces:
  // "[\n  item,\n  item\n]"; "[]" when it ends with no items.
  void startArrayOfLines();
  void endArray();

  // An object member's name; its value is the next thing written.
  void key(std::string_view name);

  void string(std::string_view value);
  void number(std::int64_t value);
  void boolean(bool value);

  void stringField(std::string_view name, std::string_view value);
  void numberField(std::string_view name, std::int64_t value);
  void boolField(std::string_view name, bool value);

 private:
  struct Level {
    bool lines = false;  // an array of lines
    bool empty = true;
  };

  // Writes what separates the next value from the one before it.
  void beforeValue();
  void start(char open, bool lines);
  void end(char close);

  std::string& out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace text
