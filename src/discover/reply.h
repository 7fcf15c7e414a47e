#pragma once

// The device's answer to a discovery request, read strictly: anything that is
// not exactly a well-formed answer is refused, never guessed at.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discover {

struct DeviceReply {
  std::string mac;               // lower-case hex pairs joined by ':', or empty
  std::vector<std::string> ips;  // dotted-decimal IPv4 addresses, possibly none
};

// The two parts of a well-formed answer, as views into its bytes.
struct ReplyView {
  std::string_view mac;  // lower-case hex pairs joined by ':', or empty
  std::string_view ips;  // dotted-decimal IPv4 addresses joined by ',', or empty
};

// Checks an answer as parseReply does, without copying anything.
std::optional<ReplyView> parseReplyView(std::string_view bytes);

// Parses "zozoVud mac: <mac>,  ip: <IPv4 list>\r\n": the mac empty or
// lower-case hexadecimal byte pairs joined by ':'; the list empty or
// dotted-decimal addresses (no leading zeros) joined by ','. Anything else,
// including a single extra or missing byte, gives nullopt.
std::optional<DeviceReply> parseReply(std::string_view bytes);

// The bytes as printable ASCII: characters 0x20..0x7e are kept except '\' and
// '"'; those two and every other byte become \xNN (lower-case hex), so the
// text is unambiguous and can stand between double quotes.
std::string escapeBytes(std::string_view bytes);

}  // namespace discover
