/*
 * Builds IpAddress values from parts or raw bytes, classifies them, and writes them as text.
 * writeIpText picks dotted decimal for IPv4 and mapped addresses and the RFC 5952 form for the
 * rest, then appends the zone. writeSocketAddressText wraps that text in brackets when it holds a
 * colon and adds the port. ipText and socketAddressText copy those fixed-size buffers into
 * strings. The bounds kMaxIpText and kMaxSocketAddressText size every buffer, so the writers never
 * check for room as they go.
 */
#include "platform/socket_address.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace platform {
namespace {

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

char* writeDecimal(char* out, std::int64_t value) {
  // 20 characters hold any signed 64-bit value.
  return std::to_chars(out, out + 20, value).ptr;
}

char* writeDottedDecimal(char* out, std::span<const std::uint8_t, 4> four) {
  for (std::size_t i = 0; i < four.size(); ++i) {
    if (i > 0) {
      *out++ = '.';
    }
    out = writeDecimal(out, four[i]);
  }
  return out;
}

char* writeHexGroup(char* out, unsigned group) {
  // Base 16 with to_chars gives lower-case digits without leading zeros, at most four for a 16-bit
  // group.
  return std::to_chars(out, out + 4, group, 16).ptr;
}

// RFC 5952: lower-case groups without leading zeros; the first of the longest
// runs of at least two zero groups becomes "::".
char* writeCompressedV6(char* out, const std::array<std::uint8_t, 16>& bytes) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) {
    groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  int bestStart = -1;
  // Starting at 1 means a lone zero group never qualifies, and the strict comparison keeps the
  // first of equally long runs: for 2001:db8:0:0:1:0:0:1 the run at group 2 wins, giving
  // 2001:db8::1:0:0:1.
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int runEnd = i;
    while (runEnd < 8 && groups[runEnd] == 0) {
      ++runEnd;
    }
    if (runEnd - i > bestLength) {
      bestStart = i;
      bestLength = runEnd - i;
    }
    i = runEnd;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      *out++ = ':';
      *out++ = ':';
      i += bestLength - 1;
      continue;
    }
    // The group right after the run needs no colon, since "::" already ends with one. With no run,
    // bestStart + bestLength is 0, so only the first group goes without one.
    if (i > 0 && i != bestStart + bestLength) {
      *out++ = ':';
    }
    out = writeHexGroup(out, groups[i]);
  }
  return out;
}

}  // namespace

IpAddress ipv4Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.length = 4;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

IpAddress ipv6Address(const std::array<std::uint8_t, 16>& bytes, std::uint32_t scopeId) {
  IpAddress ip;
  ip.length = 16;
  ip.bytes = bytes;
  ip.scopeId = scopeId;
  return ip;
}

bool nameZoneIfItFits(IpAddress& ip, std::string_view name) {
  // Cleared first so a name that does not fit leaves no earlier name behind; a name of 16 bytes or
  // more would leave no room for the terminating NUL.
  ip.zoneName = {};
  if (name.size() >= ip.zoneName.size()) {
    return false;
  }
  std::copy(name.begin(), name.end(), ip.zoneName.begin());
  return true;
}

bool isV4Mapped(const IpAddress& ip) {
  return ip.length == 16 &&
         std::memcmp(ip.bytes.data(), kV4MappedPrefix.data(), kV4MappedPrefix.size()) == 0;
}

IpAddress unmapV4(const IpAddress& ip) {
  if (!isV4Mapped(ip)) {
    return ip;
  }
  // Scope and zone name are dropped, as an IPv4 address carries neither.
  return ipv4Address(ip.bytes[12], ip.bytes[13], ip.bytes[14], ip.bytes[15]);
}

bool isV6LinkLocal(const IpAddress& ip) {
  return ip.length == 16 && ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80;
}

bool isV4Loopback(const IpAddress& ip) {
  return ip.isV4() && ip.bytes[0] == 127;
}

std::optional<IpAddress> ipAddressFromBytes(std::span<const std::byte> bytes) {
  if (bytes.size() != 4 && bytes.size() != 16) {
    return std::nullopt;
  }
  IpAddress ip;
  ip.length = static_cast<std::uint8_t>(bytes.size());
  std::memcpy(ip.bytes.data(), bytes.data(), bytes.size());
  return ip;
}

std::size_t writeIpText(std::span<char, kMaxIpText> out, const IpAddress& ip) {
  char* end = out.data();
  if (ip.isV4()) {
    end = writeDottedDecimal(end, std::span(ip.bytes).first<4>());
  } else if (isV4Mapped(ip)) {
    end = writeDottedDecimal(end, std::span(ip.bytes).subspan<12, 4>());
  } else {
    end = writeCompressedV6(end, ip.bytes);
  }
  if (ip.length == 16 && (ip.zoneName[0] != '\0' || ip.scopeId != 0)) {
    *end++ = '%';
    // A known name wins over the index: fe80::1 with scope 3 and name eth0 prints as fe80::1%eth0.
    if (ip.zoneName[0] != '\0') {
      const std::size_t nameLength = strnlen(ip.zoneName.data(), ip.zoneName.size());
      end = std::copy_n(ip.zoneName.data(), nameLength, end);
    } else {
      end = writeDecimal(end, ip.scopeId);
    }
  }
  return static_cast<std::size_t>(end - out.data());
}

std::size_t writeSocketAddressText(std::span<char, kMaxSocketAddressText> out,
                                   const SocketAddress& address) {
  char host[kMaxIpText];
  const std::size_t hostLength = writeIpText(host, address.ip);
  const bool bracketed = std::memchr(host, ':', hostLength) != nullptr;
  char* end = out.data();
  if (bracketed) {
    *end++ = '[';
  }
  end = std::copy_n(host, hostLength, end);
  if (bracketed) {
    *end++ = ']';
  }
  *end++ = ':';
  end = writeDecimal(end, address.port);
  return static_cast<std::size_t>(end - out.data());
}

std::string ipText(const IpAddress& ip) {
  char text[kMaxIpText];
  return std::string(text, writeIpText(text, ip));
}

std::string socketAddressText(const SocketAddress& address) {
  char text[kMaxSocketAddressText];
  return std::string(text, writeSocketAddressText(text, address));
}

}  // namespace platform
