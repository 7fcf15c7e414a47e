/*
 * Checks that JsonWriter appends compact JSON to a std::string owned by the caller and given at
 * construction. Each case drives the writer through a lambda of calls and compares the exact text.
 * Inside an object each value follows key or is written through a ...Field call, and each start is
 * matched by an end. startArrayOfLines differs from startArray only in layout: each item goes on
 * its own line, indented by two spaces, with the closing bracket on a new line, while an empty one
 * stays "[]".
 */
#include "text/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace text {
namespace {

// Separators come between values only, after a key never, and an array of
// lines puts each item on its own line; strings go through the escaper.
TEST(JsonWriter, WritesEachShapeAsIsPrinted) {
  const struct {
    std::string expected;
    std::function<void(JsonWriter&)> write;
  } cases[] = {
      {"{}", [](JsonWriter& j) { j.startObject(), j.endObject(); }},
      {"[]", [](JsonWriter& j) { j.startArray(), j.endArray(); }},
      {"[]", [](JsonWriter& j) { j.startArrayOfLines(), j.endArray(); }},
      {R"({"a":"x","n":-12,"t":true,"f":false})",
       [](JsonWriter& j) {
         j.startObject();
         j.stringField("a", "x");
         j.numberField("n", -12);
         j.boolField("t", true);
         j.boolField("f", false);
         j.endObject();
       }},
      {R"({"list":["a","b"],"empty":[],"inner":{"k":0}})",
       [](JsonWriter& j) {
         j.startObject();
         j.key("list");
         j.startArray();
         j.string("a");
         j.string("b");
         j.endArray();
         j.key("empty");
         j.startArray();
         j.endArray();
         j.key("inner");
         j.startObject();
         j.numberField("k", 0);
         j.endObject();
         j.endObject();
       }},
      {"[\n  {\"a\":1},\n  {\"a\":2}\n]",
       [](JsonWriter& j) {
         j.startArrayOfLines();
         for (const std::int64_t a : {1, 2}) {
           j.startObject();
           j.numberField("a", a);
           j.endObject();
         }
         j.endArray();
       }},
      {"[\n  [1,2]\n]",
       [](JsonWriter& j) {
         j.startArrayOfLines();
         // Only the outer array of lines breaks lines: an array nested in it is written inline as
         // [1,2].
         j.startArray();
         j.number(1);
         j.number(2);
         j.endArray();
         j.endArray();
       }},
      {R"(["a\"b\\c\u000a\u00e9"])",
       [](JsonWriter& j) {
         j.startArray();
         j.string("a\"b\\c\n\xe9");
         j.endArray();
       }},
      {R"({"k\u0001y":-9223372036854775808,"max":9223372036854775807})",
       [](JsonWriter& j) {
         j.startObject();
         // Keys are escaped like values, and the int64 minimum is written in full.
         j.numberField("k\x01y", std::numeric_limits<std::int64_t>::min());
         j.numberField("max", std::numeric_limits<std::int64_t>::max());
         j.endObject();
       }},
  };
  for (const auto& c : cases) {
    std::string out;
    JsonWriter json(out);
    c.write(json);
    EXPECT_EQ(out, c.expected);
  }
}

// The writer only appends: what was written may be handed on and cleared
// between values, and the rest still joins up.
TEST(JsonWriter, OutputClearedBetweenValuesJoinsUp) {
  std::string out;
  std::string handedOn;
  JsonWriter json(out);
  json.startArrayOfLines();
  for (const std::string_view name : {"a", "b", "c"}) {
    json.startObject();
    json.stringField("name", name);
    json.endObject();
    // The comma and line break before the next object are written when that object starts, so the
    // writer, not the string, remembers that an item came before.
    handedOn += out;
    out.clear();
  }
  json.endArray();
  handedOn += out;
  EXPECT_EQ(handedOn, "[\n  {\"name\":\"a\"},\n  {\"name\":\"b\"},\n  {\"name\":\"c\"}\n]");
}

}  // namespace
}  // namespace text
