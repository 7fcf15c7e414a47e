#pragma once

// Networks named on the command line ("192.0.2.0/28", "2001:db8::/120") and
// the host addresses that a sweep asks one by one. A single host is a network
// of one address (/32 or /128), so hosts and networks are asked alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket_address.h"

namespace discover {

// Larger networks than these are refused: at most 65,536 addresses each.
inline constexpr int kShortestIpv4Prefix = 16;
inline constexpr int kShortestIpv6Prefix = 112;

struct Network {
  platform::IpAddress base;  // host bits zero; an IPv6 zone is kept
  int prefix = 0;            // 0..32 for IPv4, 0..128 for IPv6
};

// The network of exactly one address.
Network singleHost(const platform::IpAddress& ip);

// "<address>/<prefix>" split at the last '/'; no prefix when there is none.
struct TargetText {
  std::string_view address;
  std::optional<std::string_view> prefix;
};
TargetText splitTarget(std::string_view text);

// The network of `ip` whose prefix length is `prefixText` (plain decimal
// without leading zeros, at most 32 for an IPv4 address, 128 for an IPv6 one), host bits cleared.
// `writtenAsIpv6` says that the address was written in IPv6 form: an
// IPv4-mapped one (which `ip` holds as IPv4) then takes a prefix of 96 to 128.
// Networks larger than /16 (IPv4) or /112 (IPv6) are refused. On refusal the
// error says why.
struct NetworkResult {
  std::optional<Network> network;
  std::string error;
};
NetworkResult makeNetwork(const platform::IpAddress& ip, bool writtenAsIpv6,
                          std::string_view prefixText);

// How many host addresses are asked: every address of an IPv6 network, /31
// and /32; for shorter IPv4 prefixes every address but the network's and the
// broadcast address (all zero and all one host bits).
std::uint32_t hostCount(const Network& network);

// The host address number `index` (below hostCount), in ascending order.
platform::IpAddress hostAt(const Network& network, std::uint32_t index);

// The index of `ip` among the network's host addresses, or nullopt when it is
// not one of them. A network with a zone holds only addresses of that zone.
std::optional<std::uint32_t> hostIndex(const Network& network, const platform::IpAddress& ip);

// Whether `a` and `b` are of one family and their first `prefix` bits agree:
// both on the network of that prefix.
bool sameNetwork(const platform::IpAddress& a, const platform::IpAddress& b, int prefix);

// "192.0.2.0/28", "fe80::%eth0/120".
std::string networkText(const Network& network);

}  // namespace discover
