// Fuzz target: the answers discover collects, the notes on conflicting
// claims, and the table and JSON it prints of them. The input is a series of
// expected answers, each a sender, a round, the milliseconds and the
// datagram's bytes (layout below). Checked against a model worked out here:
// a sender's first well-formed answer makes it a device's, even after
// malformed ones, otherwise its first malformed answer is listed; later
// answers only count rounds; the answers of one hardware address and IPv4
// list are one device, listed by the first of its senders in numeric order
// with all of them (an answer without a hardware address is a device of its
// own); the rows are in numeric order; a device has a note on its hardware
// address exactly when another device claims it, naming such devices and
// counting the rest, and one on its IPv4 addresses (but 0.0.0.0) when
// another device claims any: for one address naming and counting its other
// claimants, for several counting them and giving the first in text order
// with their first other claimant (on IPv4 addresses a device is named by its
// hardware address too, unless it has none or the reader's own); a device
// without IPv4 addresses says so; the table
// and the JSON hold no control byte apart from their line feeds; every table
// row has its cells, cut where long, at the header's columns, no line ends in
// a space; the JSON is valid (a strict reader below) and reads back as the
// rows, field by field.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "discover/devices/device.h"
#include "discover/devices/notes.h"
#include "discover/hearing/answer_book.h"
#include "discover/views/report.h"
#include "fuzz_check.h"
#include "platform/socket_address.h"
#include "protocol/discovery.h"
#include "text/escape.h"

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
// length byte (0..15) and the zone name, a round byte (1 + its value modulo
// 4), a 4-byte signed count of milliseconds, a 2-byte length and the answer's
// bytes. (The limits on senders are left to the unit tests: inputs that reach
// them are much slower than others and add nothing else.)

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
  std::uint32_t round = 1;
  std::int64_t milliseconds = 0;
  std::string bytes;
};

// What a sender's row should show.
struct Expected {
  platform::IpAddress sender;
  bool device = false;
  std::string mac;  // a device's
  std::string ips;  // its IPv4 list as received
  std::vector<std::string> ipList;
  std::string shown;  // a malformed answer's escaped bytes
  std::int64_t milliseconds = 0;
  std::uint32_t seen = 0;
  std::uint32_t lastRound = 0;
  std::vector<platform::IpAddress> addresses = {};  // a device's, in numeric order
};

void countRound(Expected& row, std::uint32_t round) {
  if (round > row.lastRound) {
    row.lastRound = round;
    ++row.seen;
  }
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
  std::string shown = text::escapeBytes(bytes.substr(0, discover::kMaxMalformedBytesShown));
  return bytes.size() > discover::kMaxMalformedBytesShown ? shown + "..." : shown;
}

// The rows the report should hold, in sender order (keys are distinct).
std::vector<Expected> expectedRows(const std::vector<Received>& received) {
  std::map<SenderKey, Expected> devices;
  std::map<SenderKey, Expected> malformed;
  for (const Received& answer : received) {
    const SenderKey key = keyOf(answer.sender);
    if (const auto known = devices.find(key); known != devices.end()) {
      countRound(known->second, answer.round);
      continue;
    }
    const std::optional<protocol::DeviceReply> reply = protocol::parseReply(answer.bytes);
    if (!reply) {
      if (const auto known = malformed.find(key); known != malformed.end()) {
        countRound(known->second, answer.round);
      } else {
        malformed[key] = {answer.sender,       false, {},          {}, {}, shownBytes(answer.bytes),
                          answer.milliseconds, 1,     answer.round};
      }
      continue;
    }
    devices[key] = {answer.sender,       true, reply->mac,  joined(reply->ips), reply->ips, {},
                    answer.milliseconds, 1,    answer.round};
    malformed.erase(key);  // a device's malformed answers are not listed
  }
  // One device per hardware address and IPv4 list; without a hardware
  // address, one per sender. The map is in numeric order: the first sender
  // of each device is the one it is listed by.
  std::map<std::pair<std::string, std::string>, SenderKey> firstOf;
  std::map<SenderKey, Expected> rows;
  for (auto& [key, answer] : devices) {
    if (answer.mac.empty()) {
      answer.addresses = {answer.sender};
      rows[key] = answer;
      continue;
    }
    const auto identity = std::make_pair(answer.mac, answer.ips);
    if (const auto first = firstOf.find(identity); first != firstOf.end()) {
      rows[first->second].addresses.push_back(answer.sender);
      continue;
    }
    firstOf[identity] = key;
    answer.addresses = {answer.sender};
    rows[key] = answer;
  }
  rows.insert(malformed.begin(), malformed.end());
  std::vector<Expected> sorted;
  for (auto& [key, row] : rows) {
    sorted.push_back(std::move(row));
  }
  return sorted;
}

// The other devices among `claimants` (in numeric order), each named by the
// sender it is listed by; with `byMac`, after its hardware address when it
// has one that is not `own`'s.
std::vector<std::string> otherClaimants(const Expected& own,
                                        const std::vector<const Expected*>& claimants, bool byMac) {
  std::vector<std::string> names;
  for (const Expected* claimant : claimants) {
    if (claimant == &own) {
      continue;
    }
    std::string name = text::escapeBytes(platform::ipText(claimant->sender));
    if (byMac && !claimant->mac.empty() && claimant->mac != own.mac) {
      name = claimant->mac + " (" + name + ")";
    }
    names.push_back(std::move(name));
  }
  return names;
}

// "A", "A and B", "A, B and C"; with `more`, "A, B, C and N more".
std::string listed(const std::vector<std::string>& items, std::size_t more) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      text += more == 0 && i + 1 == items.size() ? " and " : ", ";
    }
    text += items[i];
  }
  return more == 0 ? text : text + " and " + std::to_string(more) + " more";
}

// "<subject> also claimed by A, B and C" or "... and N more": the first other
// identities named, the rest counted.
std::string singleNote(const std::string& subject, const std::vector<std::string>& others) {
  const std::size_t shown = std::min(others.size(), discover::kMaxNoteSenders);
  return subject + " also claimed by " +
         listed({others.begin(), others.begin() + static_cast<std::ptrdiff_t>(shown)},
                others.size() - shown);
}

void checkNotes(const std::vector<Expected>& rows, const discover::ReportRow& row,
                const Expected& own) {
  if (!own.device) {
    return;
  }
  std::vector<const Expected*> devices;
  for (const Expected& other : rows) {
    if (other.device) {
      devices.push_back(&other);
    }
  }
  std::vector<std::string> expected;
  const auto claimantsOf = [&](auto claims, bool byMac) {
    std::vector<const Expected*> claimants;
    for (const Expected* other : devices) {
      if (claims(*other)) {
        claimants.push_back(other);
      }
    }
    return otherClaimants(own, claimants, byMac);
  };
  if (!own.mac.empty()) {
    const std::vector<std::string> others =
        claimantsOf([&](const Expected& other) { return other.mac == own.mac; }, false);
    if (!others.empty()) {
      expected.push_back(singleNote("MAC", others));
    }
  }
  // The contested addresses in text order, each with its other claimants.
  std::set<std::string> addresses(own.ipList.begin(), own.ipList.end());
  addresses.erase("0.0.0.0");
  std::vector<std::pair<std::string, std::vector<std::string>>> contested;
  for (const std::string& address : addresses) {
    std::vector<std::string> others = claimantsOf(
        [&](const Expected& other) {
          return std::find(other.ipList.begin(), other.ipList.end(), address) != other.ipList.end();
        },
        true);
    if (!others.empty()) {
      contested.emplace_back(address, std::move(others));
    }
  }
  if (contested.size() == 1) {
    expected.push_back(singleNote("IPv4 " + contested[0].first, contested[0].second));
  } else if (contested.size() > 1) {
    std::vector<std::string> examples;
    for (std::size_t i = 0; i < contested.size() && i < discover::kMaxNoteSenders; ++i) {
      examples.push_back(contested[i].first + " by " + contested[i].second.front());
    }
    expected.push_back(std::to_string(contested.size()) +
                       " of its IPv4 addresses are claimed by other devices too, such as " +
                       listed(examples, 0));
  }
  if (own.ipList.empty()) {
    expected.push_back("no IPv4 address");
  }
  const std::span<const std::string> notes = row.device->notes;
  require(notes.size() == expected.size(), "a device has a note for each kind it conflicts in");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    require(notes[i] == expected[i], "a note names the first other claimants and counts the rest");
  }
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

constexpr std::string_view kEllipsis = "\u2026";

// A cell as the table shows it: cut to `width` characters, the last "…".
std::string cut(const std::string& text, std::size_t width) {
  return text.size() <= width ? text : text.substr(0, width - 1) + std::string(kEllipsis);
}

// An IPv4 list as the table shows it: whole, or the most first addresses
// that fit with " … +N", N the addresses left out.
std::string cutIps(const std::string& list, std::size_t width) {
  if (list.size() <= width) {
    return list;
  }
  std::vector<std::string> items{""};
  for (const char c : list) {
    if (c == ',') {
      items.emplace_back();
    } else {
      items.back().push_back(c);
    }
  }
  for (std::size_t kept = items.size() - 1;; --kept) {
    std::string shown;
    for (std::size_t i = 0; i < kept; ++i) {
      shown += (i == 0 ? "" : ",") + items[i];
    }
    const std::string tail = std::to_string(items.size() - kept);
    if (kept == 0 || shown.size() + 4 + tail.size() <= width) {
      return shown + (kept == 0 ? "" : " ") + std::string(kEllipsis) + " +" + tail;
    }
  }
}

// "…" takes three bytes and one column.
std::size_t displayWidth(const std::string& cell) {
  std::size_t width = cell.size();
  for (std::size_t at = cell.find(kEllipsis); at != std::string::npos;
       at = cell.find(kEllipsis, at + kEllipsis.size())) {
    width -= kEllipsis.size() - 1;
  }
  return width;
}

void checkTable(const std::string& table, const std::vector<Expected>& expected,
                std::span<const discover::ReportRow> rows, bool seen) {
  require(!hasControlByte(table), "the table holds no control byte");
  for (std::size_t at = 0; at < table.size(); ++at) {
    if (static_cast<unsigned char>(table[at]) >= 0x80) {
      require(table.compare(at, kEllipsis.size(), kEllipsis) == 0, "only \"…\" is not ASCII");
      at += kEllipsis.size() - 1;
    }
  }
  if (expected.empty()) {
    require(table.empty(), "no answers, no table");
    return;
  }
  const bool notes = std::any_of(rows.begin(), rows.end(), [](const discover::ReportRow& row) {
    return row.device && !row.device->notes.empty();
  });
  // Cells in the documented form, worked out from the model.
  const auto header = [](std::string_view key) {
    return std::string(discover::reportColumn(key).header);
  };
  std::vector<std::vector<std::string>> cells = {{header("address"), header("mac"), header("ms")}};
  if (seen) {
    cells[0].push_back(header("seen"));
  }
  cells[0].push_back(header("ips"));
  if (notes) {
    cells[0].push_back(header("notes"));
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& row = expected[i];
    std::vector<std::string> line = {
        cut(text::escapeBytes(platform::ipText(row.sender)), discover::kMaxCellWidth)};
    line.push_back(row.device ? cut(row.mac.empty() ? "-" : row.mac, discover::kMaxCellWidth)
                              : "malformed");
    line.push_back(std::to_string(row.milliseconds));
    if (seen) {
      line.push_back(std::to_string(row.seen));
    }
    line.push_back(row.device ? (row.ips.empty() ? "-" : cutIps(row.ips, discover::kMaxCellWidth))
                              : cut("\"" + row.shown + "\"", discover::kMaxCellWidth));
    if (notes) {
      std::string note;
      if (rows[i].device) {
        for (const std::string& item : rows[i].device->notes) {
          note += (note.empty() ? "" : "; ") + item;
        }
      }
      line.push_back(cut(note, discover::kMaxNoteWidth));
    }
    cells.push_back(line);
  }
  const std::size_t columns = cells[0].size();
  std::vector<std::size_t> widths(columns);
  for (const auto& line : cells) {
    for (std::size_t column = 0; column < columns; ++column) {
      widths[column] = std::max(widths[column], displayWidth(line[column]));
    }
  }
  const std::vector<std::string_view> written = lines(table);
  require(written.size() == cells.size(), "one line per sender and a header");
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::string line;
    for (std::size_t column = 0; column < columns; ++column) {
      line += cells[i][column];
      if (column + 1 < columns) {
        line.append(widths[column] - displayWidth(cells[i][column]) + 2, ' ');
      }
    }
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    require(written[i] == line, "each cell starts at its column, and no line ends in a space");
  }
}

std::u32string codePoints(std::string_view bytes) {
  std::u32string text;
  for (const char c : bytes) {
    text.push_back(static_cast<unsigned char>(c));
  }
  return text;
}

void checkJson(const std::string& json, const std::vector<Expected>& expected,
               std::span<const discover::ReportRow> rows, bool seen) {
  require(std::all_of(json.begin(), json.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
          "the JSON is ASCII");
  require(!hasControlByte(json), "the JSON holds no control byte");
  const std::optional<JsonValue> document = JsonReader(json).document();
  require(document.has_value(), "the JSON is valid");
  require(document->kind == JsonValue::Kind::array && document->items.size() == expected.size(),
          "the JSON is one array with an object per sender");
  const auto isString = [](const JsonValue& v, const std::u32string& text) {
    return v.kind == JsonValue::Kind::string && v.text == text;
  };
  const auto isNumber = [](const JsonValue& v, std::int64_t number) {
    return v.kind == JsonValue::Kind::number && v.number == std::to_string(number);
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& row = expected[i];
    const JsonValue& object = document->items[i];
    require(object.kind == JsonValue::Kind::object, "each sender is an object");
    std::vector<std::u32string> names;
    std::vector<std::function<bool(const JsonValue&)>> checks;
    const auto key = [](std::string_view name) {
      return codePoints(discover::reportColumn(name).key);
    };
    auto field = [&](std::u32string name, std::function<bool(const JsonValue&)> check) {
      names.push_back(std::move(name));
      checks.push_back(std::move(check));
    };
    field(key("address"), [&](const JsonValue& v) {
      return isString(v, codePoints(platform::ipText(row.sender)));
    });
    if (row.device) {
      field(key("addresses"), [&](const JsonValue& v) {
        if (v.kind != JsonValue::Kind::array || v.items.size() != row.addresses.size()) {
          return false;
        }
        for (std::size_t j = 0; j < v.items.size(); ++j) {
          if (!isString(v.items[j], codePoints(platform::ipText(row.addresses[j])))) {
            return false;
          }
        }
        return true;
      });
      field(key("mac"), [&](const JsonValue& v) { return isString(v, codePoints(row.mac)); });
      field(key("ips"), [&](const JsonValue& v) {
        if (v.kind != JsonValue::Kind::array || v.items.size() != row.ipList.size()) {
          return false;
        }
        for (std::size_t j = 0; j < v.items.size(); ++j) {
          if (!isString(v.items[j], codePoints(row.ipList[j]))) {
            return false;
          }
        }
        return true;
      });
    } else {
      field(key("malformed"),
            [&](const JsonValue& v) { return isString(v, codePoints(row.shown)); });
    }
    field(key("ms"), [&](const JsonValue& v) { return isNumber(v, row.milliseconds); });
    if (seen) {
      field(key("seen"), [&](const JsonValue& v) { return isNumber(v, row.seen); });
    }
    if (rows[i].device && !rows[i].device->notes.empty()) {
      const std::span<const std::string> notes = rows[i].device->notes;
      field(key("notes"), [&, notes](const JsonValue& v) {
        if (v.kind != JsonValue::Kind::array || v.items.size() != notes.size()) {
          return false;
        }
        for (std::size_t j = 0; j < v.items.size(); ++j) {
          if (!isString(v.items[j], codePoints(notes[j]))) {
            return false;
          }
        }
        return true;
      });
    }
    require(object.names == names, "an object has the documented fields in order");
    for (std::size_t j = 0; j < names.size(); ++j) {
      require(checks[j](object.items[j]), "each field holds what was received");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkJsonReader();
  Input in(data, size);
  std::vector<Received> received;
  discover::AnswerBook book;
  while (!in.empty()) {
    Received answer;
    answer.sender = readSender(in);
    answer.round = 1 + in.byte() % 4;
    answer.milliseconds = in.value<std::int32_t>();
    answer.bytes = in.bytes(in.value<std::uint16_t>());
    book.record(answer.sender, answer.round, answer.milliseconds, answer.bytes);
    received.push_back(std::move(answer));
  }
  const discover::RoundDevices devices(book, {});
  const auto rows = discover::reportRows(devices);

  const std::vector<Expected> expected = expectedRows(received);
  require(rows.size() == expected.size(), "one row per device or malformed sender");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const discover::ReportRow& row = rows[i];
    const Expected& want = expected[i];
    require(keyOf(row.sender()) == keyOf(want.sender), "rows are in sender order");
    require((row.device != nullptr) == want.device, "a sender is a device when it answered well");
    if (row.device) {
      std::string ips;
      for (const discover::Ipv4& ip : row.device->ips) {
        ips.append(ips.empty() ? "" : ",").append(discover::ipv4Text(ip));
      }
      require(row.device->mac == want.mac && ips == want.ips &&
                  row.device->milliseconds == want.milliseconds && row.device->seen == want.seen,
              "a device keeps its first well-formed answer and counts its rounds");
      require(std::equal(row.device->addresses.begin(), row.device->addresses.end(),
                         want.addresses.begin(), want.addresses.end(),
                         [](const platform::IpAddress& a, const platform::IpAddress& b) {
                           return keyOf(a) == keyOf(b);
                         }),
              "a device lists every sender of its answers, in numeric order");
    } else {
      require(row.malformed->shown == want.shown &&
                  row.malformed->milliseconds == want.milliseconds &&
                  row.malformed->seen == want.seen,
              "a malformed row keeps its first answer and counts its rounds");
    }
    checkNotes(expected, row, want);
  }

  const bool seen = std::any_of(received.begin(), received.end(),
                                [](const Received& answer) { return answer.round > 1; });
  checkTable(discover::formatTable(rows, {seen}), expected, rows, seen);
  checkJson(discover::formatJson(rows, {seen}), expected, rows, seen);
  return 0;
}
