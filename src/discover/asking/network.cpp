/*
 * Models a network as a base address with its host bits cleared plus a prefix length, and numbers
 * its hosts. makeNetwork checks and normalizes a written prefix. hostCount and hostAt enumerate
 * hosts by adding an index to the low 32 bits of the base, and hostIndex maps an address back to
 * that index. IPv4 networks of /30 or wider leave out their first and last addresses in all three,
 * so hostAt and hostIndex agree.
 */
#include "discover/asking/network.h"

#include "text/decimal.h"

namespace discover {
namespace {

int addressBits(const platform::IpAddress& ip) {
  return ip.isV4() ? 32 : 128;
}

// Host addresses of IPv4 networks up to /30 leave out the first and last.
bool skipsEnds(const Network& network) {
  // A /30 holds four addresses and two hosts; /31 and /32 keep every address.
  return network.base.isV4() && network.prefix < 31;
}

// The last four address bytes as a number; the host part of any network that
// is not refused lies within them.
std::uint32_t lowWord(const platform::IpAddress& ip) {
  // The offset is 0 for IPv4 and 12 for IPv6, so the word is the whole IPv4 address or the last 32
  // bits of an IPv6 one.
  const std::size_t at = ip.length - 4u;
  return static_cast<std::uint32_t>(ip.bytes[at]) << 24 |
         static_cast<std::uint32_t>(ip.bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(ip.bytes[at + 2]) << 8 | ip.bytes[at + 3];
}

void setLowWord(platform::IpAddress& ip, std::uint32_t value) {
  const std::size_t at = ip.length - 4u;
  ip.bytes[at] = static_cast<std::uint8_t>(value >> 24);
  ip.bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
  ip.bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
  ip.bytes[at + 3] = static_cast<std::uint8_t>(value);
}

// Whether the first `bits` bits of the two addresses agree.
bool samePrefix(const platform::IpAddress& a, const platform::IpAddress& b, int bits) {
  int byte = 0;
  // For 20 bits this compares two whole bytes, then the top four bits of the third byte with mask
  // 0xf0.
  for (; bits >= 8; bits -= 8, ++byte) {
    if (a.bytes[byte] != b.bytes[byte]) {
      return false;
    }
  }
  if (bits == 0) {
    return true;
  }
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - bits));
  return ((a.bytes[byte] ^ b.bytes[byte]) & mask) == 0;
}

void clearHostBits(platform::IpAddress& ip, int prefix) {
  for (int bit = prefix; bit < addressBits(ip); ++bit) {
    ip.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
  }
}

}  // namespace

Network singleHost(const platform::IpAddress& ip) {
  return Network{ip, addressBits(ip)};
}

TargetText splitTarget(std::string_view text) {
  // The last slash splits the text, so "fe80::1/64" gives "fe80::1" and "64"; text without a slash
  // has no prefix part.
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    return {text, std::nullopt};
  }
  return {text.substr(0, slash), text.substr(slash + 1)};
}

NetworkResult makeNetwork(const platform::IpAddress& ip, bool writtenAsIpv6,
                          std::string_view prefixText) {
  const int writtenBits = writtenAsIpv6 ? 128 : 32;
  const text::DecimalRead written = text::readDecimal(
      prefixText, {.max = static_cast<std::uint64_t>(writtenBits), .refuseLeadingZeros = true});
  if (!written) {
    return {std::nullopt, "the prefix length must be 0 to " + std::to_string(writtenBits)};
  }
  int prefix = static_cast<int>(*written);
  if (writtenAsIpv6 && ip.isV4()) {
    if (prefix < 96) {
      return {std::nullopt, "an IPv4-mapped network needs a prefix length of 96 to 128"};
    }
    prefix -= 96;
  }
  const int shortest = ip.isV4() ? kShortestIpv4Prefix : kShortestIpv6Prefix;
  if (prefix < shortest) {
    // The limit is reported in the notation that was written, so a mapped network is told the IPv6
    // prefix.
    const int shown = writtenAsIpv6 ? kShortestIpv6Prefix : kShortestIpv4Prefix;
    return {std::nullopt,
            "larger than /" + std::to_string(shown) + " (65536 addresses); name smaller networks"};
  }
  Network network{ip, prefix};
  clearHostBits(network.base, prefix);
  return {network, {}};
}

std::uint32_t hostCount(const Network& network) {
  const int hostBits = addressBits(network.base) - network.prefix;
  const std::uint32_t all = std::uint32_t{1} << hostBits;
  // A /24 gives 256 - 2 = 254 hosts, while an IPv6 /120 keeps all 256.
  return skipsEnds(network) ? all - 2 : all;
}

platform::IpAddress hostAt(const Network& network, std::uint32_t index) {
  platform::IpAddress ip = network.base;
  setLowWord(ip, lowWord(ip) + index + (skipsEnds(network) ? 1 : 0));
  return ip;
}

std::optional<std::uint32_t> hostIndex(const Network& network, const platform::IpAddress& ip) {
  // A base with scope id 0 accepts an address of any scope.
  if (ip.length != network.base.length ||
      (network.base.scopeId != 0 && ip.scopeId != network.base.scopeId) ||
      !samePrefix(ip, network.base, network.prefix)) {
    return std::nullopt;
  }
  std::uint32_t offset = lowWord(ip) - lowWord(network.base);
  if (skipsEnds(network)) {
    if (offset == 0 || offset > hostCount(network)) {
      return std::nullopt;
    }
    --offset;
  }
  return offset;
}

bool sameNetwork(const platform::IpAddress& a, const platform::IpAddress& b, int prefix) {
  // The range check keeps samePrefix from reading past the address.
  return a.length == b.length && prefix >= 0 && prefix <= addressBits(a) &&
         samePrefix(a, b, prefix);
}

std::string networkText(const Network& network) {
  return platform::ipText(network.base) + "/" + std::to_string(network.prefix);
}

}  // namespace discover
