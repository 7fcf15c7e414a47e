#pragma once

// Who holds a UDP port that could not be bound.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct PortProcess {
  std::int64_t pid = 0;
  std::string name;  // its command name (/proc/PID/comm), as the system has it

  bool operator==(const PortProcess&) const = default;
};

// The processes with a UDP socket bound to a port, as far as they can be
// seen: a process of another user hides its descriptors from one without
// privileges, so then only the user is known.
struct PortHolders {
  std::vector<PortProcess> processes;  // in the order of their ids, each once
  std::optional<std::uint32_t> uid;    // the owner of the first such socket, when any
};

// The holders of UDP `port` (IPv4 and IPv6) in the calling thread's network
// namespace: on Linux from /proc/net/udp and /proc/net/udp6 and the
// descriptors under /proc/PID/fd. Empty where that cannot be found (and on
// Windows, which the client does not ask).
PortHolders udpPortHolders(std::uint16_t port);

// A UDP socket of a /proc/net/udp or /proc/net/udp6 table.
struct UdpSocketEntry {
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;

  bool operator==(const UdpSocketEntry&) const = default;
};

// The sockets of such a table whose local port is `port`; lines that cannot
// be read are skipped.
std::vector<UdpSocketEntry> udpSocketsOnPort(std::string_view table, std::uint16_t port);

// The inode of a descriptor's link text "socket:[12345]"; nullopt for any
// other text.
std::optional<std::uint64_t> socketInodeOfLink(std::string_view link);

}  // namespace platform
