/*
 * Checks and builds discovery datagrams. isRequest compares the bytes exactly, and buildReply
 * joins the fixed labels around the given texts. parseReplyView checks the framing, the hardware
 * text and every IPv4 item, then hands back views into the input. parseReply runs that check and
 * then copies the parts into strings.
 */
#include "protocol/discovery.h"

#include <cstring>

#include "text/decimal.h"
#include "text/list.h"

namespace protocol {
namespace {

constexpr std::string_view kMacLabel = "zozoVud mac: ";
constexpr std::string_view kIpLabel = ",  ip: ";
constexpr std::string_view kReplyEnd = "\r\n";

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isLowerHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f');
}

// Empty, or "xx" pairs joined by ':'.
bool isMacText(std::string_view text) {
  if (text.empty()) {
    return true;
  }
  // n pairs take 3n-1 characters, so size+1 must divide by 3; e.g. "aa:bb" has 5 characters and 6
  // % 3 == 0.
  if ((text.size() + 1) % 3 != 0) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Positions 2, 5, 8 and so on must be ':', and every other position must be a lower-case hex
    // digit, so "AA" fails.
    const bool valid = i % 3 == 2 ? text[i] == ':' : isLowerHex(text[i]);
    if (!valid) {
      return false;
    }
  }
  return true;
}

// 0..255 in decimal without a sign or leading zeros.
bool isDecimalByte(std::string_view text) {
  return text::readDecimal(text, {.max = 255, .refuseLeadingZeros = true}).has_value();
}

bool isDottedDecimal(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const bool last = part == 3;
    // Requires exactly four parts: parts 0 to 2 must end at a dot and part 3 must have none.
    // "1.2.3" fails at part 2, which finds no dot; "1.2.3.4.5" fails at part 3, which finds one.
    // With npos, substr takes the rest.
    if (last != (dot == std::string_view::npos) || !isDecimalByte(text.substr(0, dot))) {
      return false;
    }
    text.remove_prefix(last ? text.size() : dot + 1);
  }
  return true;
}

}  // namespace

bool isRequest(std::span<const std::byte> datagram) {
  return datagram.size() == kRequest.size() &&
         std::memcmp(datagram.data(), kRequest.data(), kRequest.size()) == 0;
}

std::string buildReply(std::string_view mac, std::string_view ipList) {
  std::string reply;
  reply.reserve(kMacLabel.size() + mac.size() + kIpLabel.size() + ipList.size() + kReplyEnd.size());
  reply.append(kMacLabel).append(mac).append(kIpLabel).append(ipList).append(kReplyEnd);
  return reply;
}

std::optional<ReplyView> parseReplyView(std::string_view bytes) {
  // The size check keeps the length in the body's substr from underflowing.
  if (bytes.size() < kMacLabel.size() + kIpLabel.size() + kReplyEnd.size() ||
      !bytes.starts_with(kMacLabel) || !bytes.ends_with(kReplyEnd)) {
    return std::nullopt;
  }
  const std::string_view body =
      bytes.substr(kMacLabel.size(), bytes.size() - kMacLabel.size() - kReplyEnd.size());
  // The mac holds neither ',' nor ' ', so the first label is the only one.
  const std::size_t label = body.find(kIpLabel);
  if (label == std::string_view::npos) {
    return std::nullopt;
  }
  const ReplyView reply{body.substr(0, label), body.substr(label + kIpLabel.size())};
  if (!isMacText(reply.mac)) {
    return std::nullopt;
  }
  if (reply.ips.ends_with(',')) {
    return std::nullopt;  // a trailing comma, which the list would not show
  }
  for (const std::string_view ip : text::listItems(reply.ips)) {
    if (!isDottedDecimal(ip)) {
      return std::nullopt;
    }
  }
  return reply;
}

std::optional<DeviceReply> parseReply(std::string_view bytes) {
  const std::optional<ReplyView> view = parseReplyView(bytes);
  if (!view) {
    return std::nullopt;
  }
  DeviceReply reply;
  reply.mac = view->mac;
  // Each item was already checked by parseReplyView, so this walk only copies.
  for (const std::string_view ip : text::listItems(view->ips)) {
    reply.ips.emplace_back(ip);
  }
  return reply;
}

}  // namespace protocol
