#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// An IPv4 address (4 bytes) or IPv6 address (16 bytes). IPv6 addresses may
// carry a zone: the interface index, and its name when it is known.
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};
  std::uint8_t length = 0;  // 4 or 16
  std::uint32_t scopeId = 0;
  std::array<char, 16> zoneName{};  // NUL-terminated interface name, or empty

  bool isV4() const { return length == 4; }
  bool operator==(const IpAddress&) const = default;
};

struct SocketAddress {
  IpAddress ip;
  std::int64_t port = 0;  // signed: a requested port may lie outside the UDP range
};

IpAddress ipv4Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
IpAddress ipv6Address(const std::array<std::uint8_t, 16>& bytes, std::uint32_t scopeId = 0);
// The address held in network byte order in `bytes`: IPv4 for 4 bytes, IPv6
// for 16, nothing for any other size.
std::optional<IpAddress> ipAddressFromBytes(std::span<const std::byte> bytes);

// Names the zone of `ip` `name` when the name fits zoneName (at most 15
// bytes); a longer name, which would be cut, leaves the zone to its index
// alone. False when it did not fit.
bool nameZoneIfItFits(IpAddress& ip, std::string_view name);

// True for ::ffff:a.b.c.d.
bool isV4Mapped(const IpAddress& ip);
// The IPv4 form of an IPv4-mapped IPv6 address; any other address unchanged.
IpAddress unmapV4(const IpAddress& ip);
// True for an IPv6 link-local unicast address (fe80::/10).
bool isV6LinkLocal(const IpAddress& ip);
// True for an IPv4 loopback address (127.0.0.0/8).
bool isV4Loopback(const IpAddress& ip);

// Upper bound of socketAddressText's length: brackets, a full IPv6 address,
// "%", a zone of 15 characters or 10 digits, ":" and a signed 64-bit port.
inline constexpr std::size_t kMaxSocketAddressText = 96;

// Upper bound of writeIpText's length: a full IPv6 address, "%" and a zone.
inline constexpr std::size_t kMaxIpText = 64;

// Writes the text of an address into out and returns the number of
// characters: dotted decimal for IPv4 and IPv4-mapped addresses, the
// compressed form of RFC 5952 for other IPv6 addresses, with "%zone" when the
// address carries one.
std::size_t writeIpText(std::span<char, kMaxIpText> out, const IpAddress& ip);

// host:port, the host in square brackets when its text contains ":". Writes
// into out and returns the length.
std::size_t writeSocketAddressText(std::span<char, kMaxSocketAddressText> out,
                                   const SocketAddress& address);

std::string ipText(const IpAddress& ip);
std::string socketAddressText(const SocketAddress& address);

}  // namespace platform
