// Fuzz target: where discover sends its requests. The first byte chooses the
// part:
//
// even: the rest is a host argument, cut at a zero byte as an argument is.
//   Literals are resolved without any lookup, which is what is checked here:
//   an IPv4 literal is kept as written, an IPv6 one as inet_pton reads it
//   (IPv4-mapped ones as IPv4), and "address%zone" takes the zone as a
//   decimal index or the name of an interface listed by if_nameindex. Other
//   texts would be names for the resolver and are left alone, so the fuzzer
//   sends no query. An argument with a '/' is a network, "address/prefix":
//   it is taken exactly when the address is a literal (checked as above) and
//   the prefix a decimal without leading zeros of at least 16 and at most 32
//   (IPv4), or at least 112 and at most 128 (IPv6; 96 more for an IPv4-mapped
//   address); the network is the address with its host bits cleared, and its
//   host addresses, compared with a reference on integers, are all of it for
//   IPv6, /31 and /32, and all but the first and last for shorter IPv4
//   prefixes.
// odd: the rest is a list of interface addresses, 10 bytes each: flags (bit
//   0 up, 1 broadcast, 2 loopback, 3 point-to-point, 4 a broadcast address is
//   configured), the address, a prefix length and the configured broadcast
//   address. The broadcast targets are compared with a reference computed on
//   32-bit integers.

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discover/asking/targets.h"
#include "fuzz_check.h"
#include "platform/resolve.h"
#include "platform/socket_address.h"

namespace {

using fuzz::require;

// The interfaces of this process's namespace, listed once.
const std::vector<std::pair<std::string, std::uint32_t>>& interfaces() {
  static const std::vector<std::pair<std::string, std::uint32_t>> list = [] {
    std::vector<std::pair<std::string, std::uint32_t>> names;
    struct if_nameindex* all = ::if_nameindex();
    for (const struct if_nameindex* item = all; item != nullptr && item->if_index != 0; ++item) {
      names.emplace_back(item->if_name, item->if_index);
    }
    if (all != nullptr) {
      ::if_freenameindex(all);
    }
    return names;
  }();
  return list;
}

std::optional<std::uint32_t> indexNamed(std::string_view name) {
  for (const auto& [known, index] : interfaces()) {
    if (known == name) {
      return index;
    }
  }
  return std::nullopt;
}

// Digits only, not 0, and within 32 bits.
std::optional<std::uint32_t> decimalIndex(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) {
      return std::nullopt;
    }
  }
  return value == 0 ? std::nullopt : std::optional<std::uint32_t>(value);
}

std::string zoneNameOf(const platform::IpAddress& ip) {
  return {ip.zoneName.data(), ::strnlen(ip.zoneName.data(), ip.zoneName.size())};
}

bool isMapped(const std::array<std::uint8_t, 16>& bytes) {
  return std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
         bytes[10] == 0xff && bytes[11] == 0xff;
}

void checkZoned(const std::string& host, std::size_t percent) {
  const auto resolved = platform::resolveHost(host);
  const std::string address = host.substr(0, percent);
  const std::string zone = host.substr(percent + 1);
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) {
    require(!resolved && resolved.error() == "not an IPv6 address with a zone",
            "only an IPv6 address takes a zone");
    return;
  }
  const std::optional<std::uint32_t> named = indexNamed(zone);
  const std::optional<std::uint32_t> index = decimalIndex(zone) ? decimalIndex(zone) : named;
  if (!index) {
    require(!resolved && resolved.error() == "no interface \"" + zone + "\"",
            "a zone is a decimal index or an interface's name");
    return;
  }
  require(resolved.has_value(), "a zoned IPv6 literal is taken");
  const platform::IpAddress& ip = *resolved;
  require(ip.length == 16 && std::equal(bytes.begin(), bytes.end(), ip.bytes.begin()),
          "a zoned address keeps its 16 bytes, even IPv4-mapped");
  require(ip.scopeId == *index, "the zone gives the index");
  const bool nameMatches = named == index;
  require(zoneNameOf(ip) == (nameMatches ? zone : std::string()),
          "the zone's name is kept when it names that interface");
}

std::uint32_t toInteger(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// The low 32 bits of an address as a number.
std::uint32_t lowWord(const platform::IpAddress& ip) {
  return toInteger(ip.bytes.data() + ip.length - 4);
}

void checkNetwork(const std::string& text) {
  const auto target = discover::parseTarget(text);
  const std::size_t slash = text.rfind('/');
  const std::string address = text.substr(0, slash);
  const std::string prefixText = text.substr(slash + 1);
  const std::string refused = "cannot use network \"" + text + "\": ";
  const auto base = platform::resolveLiteral(address);
  if (!base) {
    require(!target && target.error() == refused + base.error(),
            "a network needs a literal address");
    return;
  }
  // A link-local base (fe80::/10, or a multicast of interface or link scope)
  // without a zone cannot be asked: the message shows it with an interface.
  const platform::IpAddress& baseIp = *base;
  const bool linkScoped = !baseIp.isV4() && baseIp.scopeId == 0 &&
                          ((baseIp.bytes[0] == 0xfe && (baseIp.bytes[1] & 0xc0) == 0x80) ||
                           (baseIp.bytes[0] == 0xff &&
                            ((baseIp.bytes[1] & 0x0f) == 1 || (baseIp.bytes[1] & 0x0f) == 2)));
  if (linkScoped) {
    char shown[INET6_ADDRSTRLEN];
    require(::inet_ntop(AF_INET6, baseIp.bytes.data(), shown, sizeof shown) != nullptr,
            "an IPv6 address has a text");
    require(!target && target.error() == refused +
                                             "a link-local network needs its interface, as in " +
                                             shown + "%eth0/" + prefixText,
            "a link-local network without a zone is refused with an example");
    return;
  }
  const bool writtenAsIpv6 = address.find(':') != std::string::npos;
  const unsigned writtenBits = writtenAsIpv6 ? 128 : 32;
  const bool digits = !prefixText.empty() && prefixText.size() <= 3 &&
                      std::all_of(prefixText.begin(), prefixText.end(),
                                  [](char c) { return c >= '0' && c <= '9'; }) &&
                      (prefixText.size() == 1 || prefixText[0] != '0');
  const unsigned written = digits ? static_cast<unsigned>(std::stoul(prefixText)) : 999;
  if (written > writtenBits) {
    require(!target && target.error() == refused + "the prefix length must be 0 to " +
                                             std::to_string(writtenBits),
            "a prefix length is a plain decimal within the address");
    return;
  }
  const bool mapped = writtenAsIpv6 && base->isV4();
  if (mapped && written < 96) {
    require(!target, "an IPv4-mapped network needs a prefix of 96 or more");
    return;
  }
  const unsigned prefix = mapped ? written - 96 : written;
  const unsigned bits = base->isV4() ? 32 : 128;
  if (bits - prefix > 16) {
    require(!target && target.error() == refused + "larger than /" +
                                             (writtenAsIpv6 ? "112" : "16") +
                                             " (65536 addresses); name smaller networks",
            "networks of more than 65536 addresses are refused");
    return;
  }
  require(target.has_value(), "a network is taken");
  const discover::Network& network = *target;
  require(network.prefix == static_cast<int>(prefix), "the network keeps its prefix length");
  // The host part lies in the last 16 bits; everything before is the address's.
  const platform::IpAddress& ip = *base;
  const std::uint32_t hostMask = bits - prefix == 32 ? ~0u : (1u << (bits - prefix)) - 1;
  require(network.base.length == ip.length && network.base.scopeId == ip.scopeId &&
              std::equal(ip.bytes.begin(), ip.bytes.begin() + ip.length - 4,
                         network.base.bytes.begin()) &&
              lowWord(network.base) == (lowWord(ip) & ~hostMask),
          "the network is its address with the host bits cleared");
  const bool skipsEnds = ip.isV4() && prefix < 31;
  const std::uint32_t count = hostMask + 1 - (skipsEnds ? 2 : 0);
  require(discover::hostCount(network) == count, "the count of host addresses");
  const std::uint32_t first = lowWord(network.base) + (skipsEnds ? 1 : 0);
  for (const std::uint32_t index : {0u, 1u, count / 2, count - 1, lowWord(ip) - first}) {
    if (index >= count) {
      continue;
    }
    const platform::IpAddress host = discover::hostAt(network, index);
    require(lowWord(host) == first + index && host.scopeId == ip.scopeId &&
                std::equal(ip.bytes.begin(), ip.bytes.begin() + ip.length - 4, host.bytes.begin()),
            "host addresses are the network's, in ascending order");
    require(discover::hostIndex(network, host) == index, "a host address gives its index");
  }
  if (skipsEnds) {
    platform::IpAddress end = network.base;
    require(!discover::hostIndex(network, end), "the network's own address is not asked");
    end.bytes[3] = static_cast<std::uint8_t>(end.bytes[3] | hostMask);
    end.bytes[2] = static_cast<std::uint8_t>(end.bytes[2] | hostMask >> 8);
    require(!discover::hostIndex(network, end), "nor its broadcast address");
  }
}

void checkHost(std::string_view input) {
  // An argument ends at its first zero byte.
  const std::string host(input.substr(0, input.find('\0')));
  if (host.find('/') != std::string::npos) {
    checkNetwork(host);
    // The address part alone is a host argument, checked as such.
    checkHost(host.substr(0, host.rfind('/')));
    return;
  }
  if (const std::size_t percent = host.find('%'); percent != std::string::npos) {
    checkZoned(host, percent);
    return;
  }
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, host.c_str(), bytes.data()) == 1) {
    const auto resolved = platform::resolveHost(host);
    require(resolved && resolved->isV4() && platform::ipText(*resolved) == host,
            "an IPv4 literal is kept as written");
    return;
  }
  if (::inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1) {
    return;  // a name: resolving it would ask the resolver
  }
  const auto resolved = platform::resolveHost(host);
  require(resolved.has_value(), "an IPv6 literal is taken");
  const platform::IpAddress& ip = *resolved;
  require(ip.scopeId == 0 && zoneNameOf(ip).empty(), "an IPv6 literal has no zone");
  if (isMapped(bytes)) {
    require(ip.isV4() && std::equal(bytes.begin() + 12, bytes.end(), ip.bytes.begin()),
            "an IPv4-mapped literal becomes IPv4");
  } else {
    require(ip.length == 16 && std::equal(bytes.begin(), bytes.end(), ip.bytes.begin()),
            "an IPv6 literal keeps its bytes");
  }
}

void checkBroadcast(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kEntrySize = 10;
  std::vector<discover::InterfaceAddress> entries;
  std::vector<std::uint32_t> reference;
  for (std::size_t at = 0; at + kEntrySize <= size; at += kEntrySize) {
    const std::uint8_t* entry = data + at;
    discover::InterfaceAddress address;
    const bool up = (entry[0] & 1) != 0;
    const bool canBroadcast = (entry[0] & 2) != 0;
    const bool loopback = (entry[0] & 4) != 0;
    const auto flag = [](bool set, unsigned value) { return set ? value : 0u; };
    address.flags = flag(up, IFF_UP) | flag(canBroadcast, IFF_BROADCAST) |
                    flag(loopback, IFF_LOOPBACK) | flag((entry[0] & 8) != 0, IFF_POINTOPOINT);
    address.address = platform::ipv4Address(entry[1], entry[2], entry[3], entry[4]);
    const unsigned prefix = entry[5] % 33;
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    address.prefixLength = static_cast<std::uint8_t>(prefix);
    const bool configured = (entry[0] & 16) != 0;
    if (configured) {
      address.broadcast = platform::ipv4Address(entry[6], entry[7], entry[8], entry[9]);
    }
    entries.push_back(address);

    if (!up || !canBroadcast || loopback) {
      continue;
    }
    const std::uint32_t own = toInteger(entry + 1);
    const std::uint32_t given = configured ? toInteger(entry + 6) : 0;
    std::uint32_t target = given;
    if (given == 0 || given == own) {
      if (prefix > 30) {
        continue;
      }
      target = own | ~mask;
    }
    if (std::find(reference.begin(), reference.end(), target) == reference.end()) {
      reference.push_back(target);
    }
  }

  const std::vector<platform::IpAddress> targets = discover::broadcastAddresses(entries);
  require(targets.size() == reference.size(), "one target per distinct broadcast address");
  for (std::size_t i = 0; i < targets.size(); ++i) {
    require(targets[i].isV4() && toInteger(targets[i].bytes.data()) == reference[i],
            "the targets are the broadcast addresses, in order");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  if ((data[0] & 1) == 0) {
    checkHost(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  } else {
    checkBroadcast(data + 1, size - 1);
  }
  return 0;
}
