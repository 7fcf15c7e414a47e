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

char* writeDottedDecimal(char* out, const std::uint8_t* four) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      *out++ = '.';
    }
    out = writeDecimal(out, four[i]);
  }
  return out;
}

char* writeHexGroup(char* out, unsigned group) {
  return std::to_chars(out, out + 4, group, 16).ptr;
}

// RFC 5952: lower-case groups without leading zeros; the first of the longest
// runs of at least two zero groups becomes "::".
char* writeCompressedV6(char* out, const std::array<std::uint8_t, 16>& bytes) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) {
    groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  int best_start = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int run_end = i;
    while (run_end < 8 && groups[run_end] == 0) {
      ++run_end;
    }
    if (run_end - i > best_length) {
      best_start = i;
      best_length = run_end - i;
    }
    i = run_end;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      *out++ = ':';
      *out++ = ':';
      i += best_length - 1;
      continue;
    }
    if (i > 0 && i != best_start + best_length) {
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

bool isV4Mapped(const IpAddress& ip) {
  return ip.length == 16 &&
         std::memcmp(ip.bytes.data(), kV4MappedPrefix.data(), kV4MappedPrefix.size()) == 0;
}

IpAddress unmapV4(const IpAddress& ip) {
  if (!isV4Mapped(ip)) {
    return ip;
  }
  return ipv4Address(ip.bytes[12], ip.bytes[13], ip.bytes[14], ip.bytes[15]);
}

bool isV6LinkLocal(const IpAddress& ip) {
  return ip.length == 16 && ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80;
}

std::size_t writeIpText(char* out, const IpAddress& ip) {
  char* end = out;
  if (ip.isV4()) {
    end = writeDottedDecimal(end, ip.bytes.data());
  } else if (isV4Mapped(ip)) {
    end = writeDottedDecimal(end, ip.bytes.data() + 12);
  } else {
    end = writeCompressedV6(end, ip.bytes);
  }
  if (ip.length == 16 && (ip.zoneName[0] != '\0' || ip.scopeId != 0)) {
    *end++ = '%';
    if (ip.zoneName[0] != '\0') {
      std::size_t name_length = strnlen(ip.zoneName.data(), ip.zoneName.size());
      end = std::copy_n(ip.zoneName.data(), name_length, end);
    } else {
      end = writeDecimal(end, ip.scopeId);
    }
  }
  return static_cast<std::size_t>(end - out);
}

std::size_t writeSocketAddressText(char* out, const SocketAddress& address) {
  char host[kMaxIpText];
  std::size_t host_length = writeIpText(host, address.ip);
  bool bracketed = std::memchr(host, ':', host_length) != nullptr;
  char* end = out;
  if (bracketed) {
    *end++ = '[';
  }
  end = std::copy_n(host, host_length, end);
  if (bracketed) {
    *end++ = ']';
  }
  *end++ = ':';
  end = writeDecimal(end, address.port);
  return static_cast<std::size_t>(end - out);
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
