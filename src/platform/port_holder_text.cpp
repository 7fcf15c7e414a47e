// The pure readers of port_holder.h, shared by both systems' sides.

#include <string>

#include "platform/port_holder.h"
#include "text/decimal.h"

namespace platform {
namespace {

// The next field of `line` separated by spaces; `line` keeps the rest.
std::string_view nextField(std::string_view& line) {
  // A line of only spaces, or an empty one, gives an empty field and empties the line, so every
  // later field is empty too.
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const std::size_t end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  // With no space after the field, it runs to the end and the line becomes empty.
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

std::optional<std::uint64_t> hexNumber(std::string_view text) {
  // More than 16 digits could overflow 64 bits, so such text is refused, as is empty text; "0035"
  // gives 53, in either letter case.
  if (text.empty() || text.size() > 16) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::vector<UdpSocketEntry> udpSocketsOnPort(std::string_view table, std::uint16_t port) {
  std::vector<UdpSocketEntry> sockets;
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    // The last line may lack its '\n'; the table's header line is skipped below because its second
    // field, "local_address", holds no ':'.
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when
    // retrnsmt uid timeout inode ...
    std::string_view fields[10];
    for (std::string_view& field : fields) {
      field = nextField(line);
    }
    const std::string_view local = fields[1];
    const std::size_t colon = local.rfind(':');
    // The local port is the hex text after the last colon, e.g. "0100007F:0035" is port 53.
    if (colon == std::string_view::npos || hexNumber(local.substr(colon + 1)) != port) {
      continue;
    }
    const text::DecimalRead uid = text::readDecimal(fields[7], {.max = UINT32_MAX});
    const text::DecimalRead inode = text::readDecimal(fields[9], {.max = UINT64_MAX});
    // A line whose uid or inode does not read as a decimal in range is dropped.
    if (uid && inode) {
      sockets.push_back({*inode, static_cast<std::uint32_t>(*uid)});
    }
  }
  return sockets;
}

std::optional<std::uint64_t> socketInodeOfLink(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  // "socket:[12345]" gives 12345; text such as "pipe:[7]" or "/dev/null" gives nullopt.
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) {
    return std::nullopt;
  }
  link.remove_prefix(kPrefix.size());
  link.remove_suffix(1);
  const text::DecimalRead inode = text::readDecimal(link, {.max = UINT64_MAX});
  if (!inode) {
    return std::nullopt;
  }
  return *inode;
}

}  // namespace platform
