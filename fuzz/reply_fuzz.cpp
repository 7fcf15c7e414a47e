// Fuzz target: the reading of a device's answer by discover. The input is one
// received datagram. Its parse is compared with a separate left-to-right
// scanner of the answer's grammar, and an accepted answer must rebuild its
// input byte for byte. The escaped form of the bytes (what a malformed answer
// shows) must be printable and decode back to them. The same input also
// describes a well-formed answer (hardware address bytes and IPv4 addresses)
// that is written with snprintf and must be accepted with exactly those
// fields.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discover/hearing/answer_book.h"
#include "fuzz_check.h"
#include "platform/socket_address.h"
#include "protocol/discovery.h"
#include "text/escape.h"

namespace {

using fuzz::require;

constexpr std::string_view kMacLabel = "zozoVud mac: ";
constexpr std::string_view kIpLabel = ",  ip: ";
constexpr std::string_view kEnd = "\r\n";

// Reads the answer grammar from the front, one token at a time, never
// looking ahead for a label: the opposite approach to the parser's, which
// cuts the text at its labels first.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t at() const { return at_; }
  bool atEnd() const { return at_ == text_.size(); }

  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

  bool hexPair() {
    if (at_ + 2 > text_.size() || !isLowerHex(text_[at_]) || !isLowerHex(text_[at_ + 1])) {
      return false;
    }
    at_ += 2;
    return true;
  }

  // All the digits here, which must be a number 0..255 written without a
  // leading zero.
  bool octet() {
    std::size_t end = at_;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') {
      ++end;
    }
    const std::string_view digits = text_.substr(at_, end - at_);
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) {
      return false;
    }
    unsigned value = 0;
    for (const char c : digits) {
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at_ = end;
    return value <= 255;
  }

 private:
  static bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<protocol::DeviceReply> referenceParse(std::string_view bytes) {
  Scanner in(bytes);
  if (!in.literal(kMacLabel)) {
    return std::nullopt;
  }
  protocol::DeviceReply reply;
  const std::size_t macStart = in.at();
  if (in.hexPair()) {
    while (in.literal(":")) {
      if (!in.hexPair()) {
        return std::nullopt;
      }
    }
  }
  reply.mac = bytes.substr(macStart, in.at() - macStart);
  if (!in.literal(kIpLabel)) {
    return std::nullopt;
  }
  if (!in.literal(kEnd)) {
    do {
      const std::size_t ipStart = in.at();
      if (!(in.octet() && in.literal(".") && in.octet() && in.literal(".") && in.octet() &&
            in.literal(".") && in.octet())) {
        return std::nullopt;
      }
      reply.ips.emplace_back(bytes.substr(ipStart, in.at() - ipStart));
    } while (in.literal(","));
    if (!in.literal(kEnd)) {
      return std::nullopt;
    }
  }
  if (!in.atEnd()) {
    return std::nullopt;
  }
  return reply;
}

std::string rebuild(const protocol::DeviceReply& reply) {
  std::string text(kMacLabel);
  text.append(reply.mac);
  text.append(kIpLabel);
  for (std::size_t i = 0; i < reply.ips.size(); ++i) {
    text.append(i == 0 ? "" : ",");
    text.append(reply.ips[i]);
  }
  text.append(kEnd);
  return text;
}

// The inverse of escapeBytes: \xNN back to its byte. Nothing else may follow
// a backslash, and no '"' may stand unescaped.
std::optional<std::string> unescape(std::string_view text) {
  const auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7e || c == '"') {
      return std::nullopt;
    }
    if (c != '\\') {
      bytes.push_back(text[i]);
      continue;
    }
    if (i + 3 >= text.size() || text[i + 1] != 'x') {
      return std::nullopt;
    }
    const int high = hexValue(text[i + 2]);
    const int low = hexValue(text[i + 3]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
    i += 3;
  }
  return bytes;
}

std::string joined(const std::vector<std::string>& ips) {
  std::string text;
  for (std::size_t i = 0; i < ips.size(); ++i) {
    text.append(i == 0 ? "" : ",").append(ips[i]);
  }
  return text;
}

void checkParse(std::string_view bytes) {
  const std::optional<protocol::DeviceReply> reply = protocol::parseReply(bytes);
  const std::optional<protocol::DeviceReply> reference = referenceParse(bytes);
  require(reply.has_value() == reference.has_value(),
          "the parser accepts exactly what the scanner accepts");
  if (!reply) {
    return;
  }
  require(reply->mac == reference->mac && reply->ips == reference->ips,
          "the parser's fields are the scanner's");
  require(rebuild(*reply) == bytes, "a parsed answer rebuilds its input");
  require(protocol::buildReply(reply->mac, joined(reply->ips)) == bytes,
          "the service's builder makes exactly the answer the parser took apart");
  const std::optional<protocol::ReplyView> view = protocol::parseReplyView(bytes);
  require(view && view->mac == reply->mac && view->ips == joined(reply->ips),
          "the view of an answer holds the parser's fields as received");
}

void checkEscape(std::string_view bytes) {
  const std::string escaped = text::escapeBytes(bytes);
  const std::optional<std::string> decoded = unescape(escaped);
  require(decoded.has_value(), "escaped bytes are printable, with \\xNN escapes only");
  require(*decoded == bytes, "escaped bytes decode to the bytes");

  // What a malformed answer keeps: the first bytes, escaped, then "...".
  discover::AnswerBook book;
  const discover::Recorded recorded = book.record(platform::ipv4Address(192, 0, 2, 1), 1, 0, bytes);
  require((recorded == discover::Recorded::device) == protocol::parseReply(bytes).has_value(),
          "an answer is a device exactly when it parses");
  if (recorded == discover::Recorded::device) {
    require(book.malformed().empty(), "a device answer keeps no malformed text");
    return;
  }
  require(recorded == discover::Recorded::malformed && book.answers().empty(),
          "any other answer is kept as malformed");
  // (The bytes may end in "..." themselves: escaped, that stays "...".)
  const bool cut = bytes.size() > discover::kMaxMalformedBytesShown;
  std::string_view shown = book.malformed().front().shown;
  if (cut) {
    require(fuzz::endsWith(shown, "..."), "\"...\" follows a cut answer");
    shown.remove_suffix(3);
  }
  const std::optional<std::string> kept = unescape(shown);
  require(kept && *kept == bytes.substr(0, discover::kMaxMalformedBytesShown),
          "a malformed answer shows its first bytes");
}

// Reads the input as: the number of hardware address bytes (0..32), those
// bytes, then IPv4 addresses of 4 bytes each while they last.
void checkWellFormed(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return;
  }
  const std::size_t macSize = std::min<std::size_t>(data[0] % 33, size - 1);
  std::string mac;
  for (std::size_t i = 0; i < macSize; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : ":%02x", data[1 + i]);
    mac.append(pair);
  }
  std::vector<std::string> ips;
  for (std::size_t at = 1 + macSize; at + 4 <= size; at += 4) {
    char ip[16];
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", data[at], data[at + 1], data[at + 2], data[at + 3]);
    ips.emplace_back(ip);
  }
  std::string answer = "zozoVud mac: " + mac + ",  ip: ";
  for (std::size_t i = 0; i < ips.size(); ++i) {
    answer.append((i == 0 ? "" : ",") + ips[i]);
  }
  answer.append("\r\n");

  const std::optional<protocol::DeviceReply> reply = protocol::parseReply(answer);
  require(reply.has_value(), "a well-formed answer is accepted");
  require(reply->mac == mac && reply->ips == ips, "a well-formed answer gives its fields");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkParse(bytes);
  checkEscape(bytes);
  checkWellFormed(data, size);
  return 0;
}
