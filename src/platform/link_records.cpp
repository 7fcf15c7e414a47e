// Reading the link and address records, the same on every system (the
// records come from netlink dumps on Linux, from the adapter list on
// Windows).

#include <algorithm>
#include <cstring>

#include "platform/netlink_decode.h"
#include "platform/system_sockets.h"

namespace platform {

std::optional<IpAddress> ipAddressOf(const IpAddressBytes& attribute, std::uint8_t family) {
  const bool familySize =
      (family == AF_INET && attribute.size == 4) || (family == AF_INET6 && attribute.size == 16);
  if (!attribute.present || !familySize) {
    return std::nullopt;
  }
  // Both sizes fit the attribute whole.
  return ipAddressFromBytes(attribute.bytes());
}

std::optional<IpAddress> ownAddress(const AddrRecord& entry) {
  return ipAddressOf(entry.local.present ? entry.local : entry.address, entry.family);
}

std::uint32_t addressFlags(const AddrRecord& entry) {
  if (entry.flags.present && entry.flags.size == sizeof(std::uint32_t)) {
    std::uint32_t flags = 0;
    std::memcpy(&flags, entry.flags.bytes().data(), sizeof flags);
    return flags;
  }
  return entry.headerFlags;
}

std::string_view linkName(const LinkRecord& link) {
  const std::span<const std::byte> kept = link.name.bytes();
  const auto end = std::find(kept.begin(), kept.end(), std::byte{0});
  return {reinterpret_cast<const char*>(kept.data()), static_cast<std::size_t>(end - kept.begin())};
}

}  // namespace platform
