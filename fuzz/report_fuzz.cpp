// Fuzz target: the answers discover collects and the table and JSON it prints
// of them. The input is a series of received answers, each a sender, the
// milliseconds and the datagram's bytes (layout below). Checked: the first
// answer of each sender is kept; the rows are in numeric sender order; the
// table and the JSON hold no control byte apart from their line feeds; every
// table row has its cells at the header's columns; the JSON is valid (a strict
// reader below) and reads back as the answers, field by field.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "discover/report.h"
#include "fuzz_check.h"
#include "platform/socket_address.h"
#include "protocol/discovery.h"

namespace {

using fuzz::require;

// ---------------------------------------------------------------------------
// A strict JSON reader (RFC 8259) for ASCII text: the writer promises ASCII,
// so any other byte is refused here too. Strings are read as code points.

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  std::string number;  // the number as written
  std::u32string text;
  std::vector<JsonValue> items;       // of an array, or an object's member values
  std::vector<std::u32string> names;  // an object's member names, in written order
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> document() {
    skipSpace();
    std::optional<JsonValue> value = readValue(0);
    skipSpace();
    if (!value || at_ != text_.size()) {
      return std::nullopt;
    }
    return value;
  }

 private:
  static constexpr int kMaxDepth = 32;

  bool more() const { return at_ < text_.size(); }
  char peek() const { return more() ? text_[at_] : '\0'; }

  void skipSpace() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++at_;
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  std::optional<JsonValue> readValue(int depth) {
    if (depth > kMaxDepth) {
      return std::nullopt;
    }
    JsonValue value;
    if (literal("null")) {
      return value;
    }
    if (literal("true") || literal("false")) {
      value.kind = JsonValue::Kind::boolean;
      return value;
    }
    if (peek() == '"') {
      std::optional<std::u32string> text = readString();
      if (!text) {
        return std::nullopt;
      }
      value.kind = JsonValue::Kind::string;
      value.text = std::move(*text);
      return value;
    }
    if (peek() == '[') {
      return readArray(depth);
    }
    if (peek() == '{') {
      return readObject(depth);
    }
    return readNumber();
  }

  std::optional<JsonValue> readArray(int depth) {
    JsonValue value;
    value.kind = JsonValue::Kind::array;
    ++at_;
    skipSpace();
    if (literal("]")) {
      return value;
    }
    for (;;) {
      skipSpace();
      std::optional<JsonValue> item = readValue(depth + 1);
      if (!item) {
        return std::nullopt;
      }
      value.items.push_back(std::move(*item));
      skipSpace();
      if (literal("]")) {
        return value;
      }
      if (!literal(",")) {
        return std::nullopt;
      }
    }
  }

  std::optional<JsonValue> readObject(int depth) {
    JsonValue value;
    value.kind = JsonValue::Kind::object;
    ++at_;
    skipSpace();
    if (literal("}")) {
      return value;
    }
    for (;;) {
      skipSpace();
      if (peek() != '"') {
        return std::nullopt;
      }
      std::optional<std::u32string> name = readString();
      skipSpace();
      if (!name || !literal(":")) {
        return std::nullopt;
      }
      skipSpace();
      std::optional<JsonValue> member = readValue(depth + 1);
      if (!member) {
        return std::nullopt;
      }
      value.names.push_back(std::move(*name));
      value.items.push_back(std::move(*member));
      skipSpace();
      if (literal("}")) {
        return value;
      }
      if (!literal(",")) {
        return std::nullopt;
      }
    }
  }

  std::size_t digits() {
    const std::size_t start = at_;
    while (more() && peek() >= '0' && peek() <= '9') {
      ++at_;
    }
    return at_ - start;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  std::optional<JsonValue> readNumber() {
    const std::size_t start = at_;
    literal("-");
    if (peek() == '0') {
      ++at_;
    } else if (digits() == 0) {
      return std::nullopt;
    }
    if (literal(".") && digits() == 0) {
      return std::nullopt;
    }
    if (literal("e") || literal("E")) {
      if (!literal("+")) {
        literal("-");
      }
      if (digits() == 0) {
        return std::nullopt;
      }
    }
    JsonValue value;
    value.kind = JsonValue::Kind::number;
    value.number = text_.substr(start, at_ - start);
    return value;
  }

  std::optional<std::uint32_t> hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = peek();
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
      ++at_;
    }
    return value;
  }

  std::optional<std::u32string> readString() {
    ++at_;  // the opening quote
    std::u32string text;
    for (;;) {
      if (!more()) {
        return std::nullopt;
      }
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') {
        return text;
      }
      if (c < 0x20 || c > 0x7e) {
        return std::nullopt;  // a raw control byte, or not ASCII
      }
      if (c != '\\') {
        text.push_back(c);
        continue;
      }
      const char escape = peek();
      ++at_;
      constexpr std::string_view kSimple = "\"\\/bfnrt";
      constexpr std::u32string_view kMeaning = U"\"\\/\b\f\n\r\t";
      if (const std::size_t which = kSimple.find(escape);
          escape != '\0' && which != std::string_view::npos) {
        text.push_back(kMeaning[which]);
        continue;
      }
      if (escape != 'u') {
        return std::nullopt;
      }
      std::optional<std::uint32_t> unit = hex4();
      if (!unit || (*unit >= 0xdc00 && *unit <= 0xdfff)) {
        return std::nullopt;  // a low surrogate must follow a high one
      }
      if (*unit >= 0xd800 && *unit <= 0xdbff) {
        if (!literal("\\u")) {
          return std::nullopt;
        }
        const std::optional<std::uint32_t> low = hex4();
        if (!low || *low < 0xdc00 || *low > 0xdfff) {
          return std::nullopt;
        }
        *unit = 0x10000 + ((*unit - 0xd800) << 10) + (*low - 0xdc00);
      }
      text.push_back(*unit);
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The reader is checked once against texts whose verdict is known, so that a
// lenient reader cannot pass the writer's output unseen.
void checkJsonReader() {
  static bool checked = false;
  if (checked) {
    return;
  }
  checked = true;
  constexpr std::string_view kValid[] = {"[]",
                                         " [ 1 , -0 , 0.5e+3 , 2E-7 ] ",
                                         "{\"a\":[true,false,null],\"b\":{}}",
                                         "\"\\u00e9\\ud83d\\ude00\\/\\n\"",
                                         "0",
                                         "\"\""};
  constexpr std::string_view kInvalid[] = {
      "",           "[1,]",        "01",           "{\"a\" 1}", "\"\x01\"",  "\"\\q\"",
      "[",          "\"\\ud800\"", "\"\\udc00\"",  "1.",        "-",         "[] []",
      "{\"a\":1,}", "'a'",         "\"\xc3\xa9\"", "+1",        "\"\\u12\"", "{1:2}",
      "[1 2]",      ".5",          "1e",           "nul",       "\"a",       "[\"\\u0000\"",
  };
  for (const std::string_view text : kValid) {
    require(JsonReader(text).document().has_value(), "the JSON reader accepts valid JSON");
  }
  for (const std::string_view text : kInvalid) {
    require(!JsonReader(text).document().has_value(), "the JSON reader refuses invalid JSON");
  }
  const std::optional<JsonValue> decoded = JsonReader("[\"a\\u0041\\\"\\u00ff\"]").document();
  require(decoded && decoded->items.size() == 1 && decoded->items[0].text == U"aA\"\u00ff",
          "the JSON reader decodes escapes");
}

// ---------------------------------------------------------------------------
// The input: answers, each a kind byte (bit 0: IPv6; bit 1: a zone name
// follows), 4 or 16 address bytes, for IPv6 a scope byte and, with bit 1, a
// length byte (0..15) and the zone name, a 4-byte signed count of
// milliseconds, a 2-byte length and the answer's bytes. (The limit of
// kMaxAnswers senders is left to the unit tests: an input that reaches it is
// fifty times slower than others and adds nothing else.)

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view bytes(std::size_t wanted) {
    const std::size_t taken = std::min(wanted, size_ - std::min(at_, size_));
    const std::string_view piece(reinterpret_cast<const char*>(data_) + at_, taken);
    at_ += taken;
    return piece;
  }
  template <typename T>
  T value() {
    T out{};
    const std::string_view piece = bytes(sizeof out);
    std::memcpy(&out, piece.data(), piece.size());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// An interface name the kernel accepts: 1 to 15 bytes, not "." or "..", and
// no '/', ':' or white space (its white space includes 0xa0).
bool kernelAcceptsName(std::string_view name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") {
    return false;
  }
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == ':' || c == ' ' || (byte >= 9 && byte <= 13) || byte == 0xa0 ||
           byte == 0;
  });
}

// A sender as the socket layer makes one: an IPv4-mapped address becomes
// IPv4, and an IPv6 zone has an index and possibly the interface's name.
platform::IpAddress readSender(Input& in) {
  const std::uint8_t kind = in.byte();
  if ((kind & 1) == 0) {
    const std::string_view b = in.bytes(4);
    std::array<std::uint8_t, 4> v4{};
    std::memcpy(v4.data(), b.data(), b.size());
    return platform::ipv4Address(v4[0], v4[1], v4[2], v4[3]);
  }
  std::array<std::uint8_t, 16> v6{};
  const std::string_view b = in.bytes(16);
  std::memcpy(v6.data(), b.data(), b.size());
  platform::IpAddress ip = platform::ipv6Address(v6, in.byte());
  if ((kind & 2) != 0) {
    const std::string_view name = in.bytes(in.byte() % 16);
    if (ip.scopeId != 0 && kernelAcceptsName(name)) {
      std::copy(name.begin(), name.end(), ip.zoneName.begin());
    }
  }
  return platform::unmapV4(ip);
}

// What identifies a sender, in numeric order: family, address bytes, zone.
using SenderKey = std::tuple<std::uint8_t, std::array<std::uint8_t, 16>, std::uint32_t>;

SenderKey keyOf(const platform::IpAddress& ip) {
  std::array<std::uint8_t, 16> bytes{};
  std::copy_n(ip.bytes.begin(), ip.length, bytes.begin());
  return {ip.length, bytes, ip.scopeId};
}

struct Received {
  platform::IpAddress sender;
  std::int64_t milliseconds;
  std::string bytes;
};

// The answers the report should hold: the first of each sender, of at most
// kMaxAnswers senders, in sender order (keys are distinct, so the order is
// unique).
std::vector<Received> expectedAnswers(const std::vector<Received>& received) {
  std::vector<Received> kept;
  std::set<SenderKey> seen;
  for (const Received& answer : received) {
    if (kept.size() < discover::kMaxAnswers && seen.insert(keyOf(answer.sender)).second) {
      kept.push_back(answer);
    }
  }
  std::sort(kept.begin(), kept.end(),
            [](const Received& a, const Received& b) { return keyOf(a.sender) < keyOf(b.sender); });
  return kept;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string text;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    text.append(i == 0 ? "" : ",");
    text.append(texts[i]);
  }
  return text;
}

// A malformed answer as shown: its first bytes escaped, "..." when cut.
std::string shownBytes(std::string_view bytes) {
  std::string shown = discover::escapeBytes(bytes.substr(0, discover::kMaxMalformedBytesShown));
  return bytes.size() > discover::kMaxMalformedBytesShown ? shown + "..." : shown;
}

bool hasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n') || byte == 0x7f;
  });
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    require(end != std::string_view::npos, "every line ends with a line feed");
    out.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return out;
}

void checkTable(const std::string& table, const std::vector<Received>& expected) {
  require(!hasControlByte(table), "the table holds no control byte");
  if (expected.empty()) {
    require(table.empty(), "no answers, no table");
    return;
  }
  // Cells in the documented form, worked out from the received answers.
  using Row = std::array<std::string, 4>;
  std::vector<Row> rows = {Row{"ADDRESS", "MAC", "IPV4", "MS"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::optional<protocol::DeviceReply> device = protocol::parseReply(expected[i].bytes);
    Row row;
    row[0] = discover::escapeBytes(platform::ipText(expected[i].sender));
    if (device) {
      row[1] = device->mac.empty() ? "-" : device->mac;
      row[2] = device->ips.empty() ? "-" : joined(device->ips);
    } else {
      row[1] = "malformed";
      row[2] = "\"" + shownBytes(expected[i].bytes) + "\"";
    }
    row[3] = std::to_string(expected[i].milliseconds);
    rows.push_back(row);
  }
  // Each column starts two spaces after the widest cell of the one before.
  std::array<std::size_t, 4> starts{};
  for (std::size_t column = 1; column < starts.size(); ++column) {
    std::size_t widest = 0;
    for (const Row& row : rows) {
      widest = std::max(widest, row[column - 1].size());
    }
    starts[column] = starts[column - 1] + widest + 2;
  }
  const std::vector<std::string_view> written = lines(table);
  require(written.size() == rows.size(), "one line per sender and a header");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string_view line = written[i];
    for (std::size_t column = 0; column < starts.size(); ++column) {
      const std::string& cell = rows[i][column];
      require(line.substr(starts[column], cell.size()) == cell, "a cell starts at its column");
      if (column + 1 < starts.size()) {
        const std::size_t padding = starts[column + 1] - starts[column] - cell.size();
        require(line.substr(starts[column] + cell.size(), padding) == std::string(padding, ' '),
                "spaces pad a cell to the next column");
      } else {
        require(line.size() == starts[column] + cell.size(), "the last cell ends the line");
      }
    }
  }
}

std::u32string codePoints(std::string_view bytes) {
  std::u32string text;
  for (const char c : bytes) {
    text.push_back(static_cast<unsigned char>(c));
  }
  return text;
}

void checkJson(const std::string& json, const std::vector<Received>& expected) {
  require(std::all_of(json.begin(), json.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
          "the JSON is ASCII");
  require(!hasControlByte(json), "the JSON holds no control byte");
  const std::optional<JsonValue> document = JsonReader(json).document();
  require(document.has_value(), "the JSON is valid");
  require(document->kind == JsonValue::Kind::array && document->items.size() == expected.size(),
          "the JSON is one array with an object per sender");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const JsonValue& object = document->items[i];
    require(object.kind == JsonValue::Kind::object, "each sender is an object");
    const std::vector<std::u32string>& names = object.names;
    const std::vector<JsonValue>& values = object.items;
    const auto isString = [](const JsonValue& v, const std::u32string& text) {
      return v.kind == JsonValue::Kind::string && v.text == text;
    };
    require(!names.empty() && names.front() == U"address" &&
                isString(values.front(), codePoints(platform::ipText(expected[i].sender))),
            "\"address\" comes first and is the sender's address");
    require(names.back() == U"ms" && values.back().kind == JsonValue::Kind::number &&
                values.back().number == std::to_string(expected[i].milliseconds),
            "\"ms\" comes last and is the milliseconds");
    const std::optional<protocol::DeviceReply> device = protocol::parseReply(expected[i].bytes);
    if (device) {
      require(
          names.size() == 4 && names[1] == U"mac" && isString(values[1], codePoints(device->mac)),
          "a device's \"mac\" follows its address");
      const JsonValue& ips = values[2];
      require(names[2] == U"ips" && ips.kind == JsonValue::Kind::array &&
                  ips.items.size() == device->ips.size(),
              "a device's \"ips\" is an array of its addresses");
      for (std::size_t j = 0; j < ips.items.size(); ++j) {
        require(isString(ips.items[j], codePoints(device->ips[j])),
                "each of \"ips\" is an address");
      }
    } else {
      require(names.size() == 3 && names[1] == U"malformed" &&
                  isString(values[1], codePoints(shownBytes(expected[i].bytes))),
              "a malformed answer shows its escaped bytes");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkJsonReader();
  Input in(data, size);
  std::vector<Received> received;
  std::vector<discover::Answer> answers;
  std::set<SenderKey> recorded;
  while (!in.empty()) {
    Received answer;
    answer.sender = readSender(in);
    answer.milliseconds = in.value<std::int32_t>();
    answer.bytes = in.bytes(in.value<std::uint16_t>());
    const bool known = recorded.count(keyOf(answer.sender)) != 0;
    const bool full = answers.size() >= discover::kMaxAnswers;
    const bool taken = discover::recordAnswer(
        answers, discover::makeAnswer(answer.sender, answer.milliseconds, answer.bytes));
    require(taken == (!known && !full), "an answer is recorded unless known or full");
    if (taken) {
      recorded.insert(keyOf(answer.sender));
    }
    received.push_back(std::move(answer));
  }
  discover::sortBySender(answers);

  const std::vector<Received> expected = expectedAnswers(received);
  require(answers.size() == expected.size(), "the report holds the first answer of each sender");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    require(keyOf(answers[i].sender) == keyOf(expected[i].sender) &&
                answers[i].milliseconds == expected[i].milliseconds,
            "answers are in sender order, each its sender's first");
    require(answers[i].device.has_value() == protocol::parseReply(expected[i].bytes).has_value(),
            "an answer is a device exactly when it parses");
  }
  require(discover::anyDevice(answers) ==
              std::any_of(expected.begin(), expected.end(),
                          [](const Received& answer) {
                            return protocol::parseReply(answer.bytes).has_value();
                          }),
          "a device is found exactly when a kept answer is well-formed");

  checkTable(discover::formatTable(answers), expected);
  checkJson(discover::formatJson(answers), expected);
  return 0;
}
