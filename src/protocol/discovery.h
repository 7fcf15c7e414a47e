#pragma once

// The discovery protocol as it appears on the wire, shared by the service and
// the client. A client sends the request bytes to UDP port 9981 of a device,
// usually to a broadcast address; the device answers with one datagram to UDP
// port 9982 of the requester:
//
//   zozoVud mac: <hardware address>,  ip: <IPv4 addresses joined by ",">\r\n

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

inline constexpr std::string_view kRequest = "Tesmivar seek";
inline constexpr std::uint16_t kServicePort = 9981;
inline constexpr std::uint16_t kReplyPort = 9982;

// True exactly when the datagram is the 13 request bytes, nothing more or less.
bool isRequest(std::span<const std::byte> datagram);

// The reply with the hardware address text and the IPv4 list text as given.
// Either may be empty: a device without a hardware address still tells its
// IPv4 addresses.
std::string buildReply(std::string_view mac, std::string_view ipList);

struct DeviceReply {
  std::string mac;               // lower-case hex pairs joined by ':', or empty
  std::vector<std::string> ips;  // dotted-decimal IPv4 addresses, possibly none

  bool operator==(const DeviceReply&) const = default;
};

// The two parts of a well-formed reply, as views into its bytes.
struct ReplyView {
  std::string_view mac;  // lower-case hex pairs joined by ':', or empty
  std::string_view ips;  // dotted-decimal IPv4 addresses joined by ',', or empty
};

// Checks a reply as parseReply does, without copying anything.
std::optional<ReplyView> parseReplyView(std::string_view bytes);

// Reads a reply strictly: the hardware address empty or lower-case
// hexadecimal byte pairs joined by ':'; the list empty or dotted-decimal
// addresses (no leading zeros) joined by ','. Anything else, including a
// single extra or missing byte, gives nullopt.
std::optional<DeviceReply> parseReply(std::string_view bytes);

}  // namespace protocol
