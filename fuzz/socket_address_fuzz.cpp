// Fuzz target: the socket address text of the banner, the log lines and the
// failure texts. The input fills an address field by field (zeros past its
// end): a kind byte (odd for IPv6), 16 address bytes, a 4-byte scope, a
// 16-byte zone name and an 8-byte port. Each text is read back with
// inet_pton and from_chars and compared with glibc's inet_ntop.

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "platform/socket_address.h"

namespace {

using fuzz::require;

// What follows the address: "%" and the zone name, else "%" and the index,
// else nothing. IPv4 addresses carry no zone.
std::string zoneSuffix(const platform::IpAddress& ip) {
  if (ip.isV4()) {
    return {};
  }
  if (ip.zoneName[0] != '\0') {
    return "%" + std::string(ip.zoneName.data());
  }
  return ip.scopeId != 0 ? "%" + std::to_string(ip.scopeId) : std::string{};
}

void checkHost(std::string_view host, const platform::IpAddress& ip) {
  const std::string zone = zoneSuffix(ip);
  require(host.size() >= zone.size() && host.substr(host.size() - zone.size()) == zone,
          "the zone is the name, else the index, else nothing");
  const std::string bare(host.substr(0, host.size() - zone.size()));
  const bool mapped = platform::isV4Mapped(ip);
  if (ip.isV4() || mapped) {
    std::array<std::uint8_t, 4> back{};
    require(inet_pton(AF_INET, bare.c_str(), back.data()) == 1, "dotted decimal reads back");
    require(std::memcmp(back.data(), ip.bytes.data() + (mapped ? 12 : 0), 4) == 0,
            "dotted decimal names the address");
    return;
  }
  std::array<std::uint8_t, 16> back{};
  require(inet_pton(AF_INET6, bare.c_str(), back.data()) == 1, "IPv6 text reads back");
  require(back == ip.bytes, "IPv6 text names the address");
  char canonical[INET6_ADDRSTRLEN];
  require(inet_ntop(AF_INET6, ip.bytes.data(), canonical, sizeof canonical) != nullptr,
          "inet_ntop");
  // glibc writes addresses starting with 96 zero bits with a dotted tail;
  // elsewhere it follows RFC 5952 as the text must.
  if (std::strchr(canonical, '.') == nullptr) {
    require(bare == canonical, "IPv6 text is the RFC 5952 form");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const platform::SocketAddress address = fuzz::socketAddressFrom(data, size);
  // Exactly the documented room, on the heap, so that writing past it is caught.
  const auto room = std::make_unique<char[]>(platform::kMaxSocketAddressText);
  const std::size_t length = platform::writeSocketAddressText(
      std::span<char, platform::kMaxSocketAddressText>(room.get(), platform::kMaxSocketAddressText),
      address);
  require(length <= platform::kMaxSocketAddressText, "the text fits its bound");
  const std::string_view text(room.get(), length);

  const std::size_t colon = text.rfind(':');
  require(colon != std::string_view::npos, "host and port are joined by ':'");
  std::int64_t port = 0;
  const std::string_view portText = text.substr(colon + 1);
  const auto parsed = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  require(parsed.ec == std::errc{} && parsed.ptr == portText.data() + portText.size() &&
              port == address.port,
          "the port is its signed decimal");

  std::string_view host = text.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) {
    host = host.substr(1, host.size() - 2);
  }
  require(bracketed == (host.find(':') != std::string_view::npos),
          "a host stands in brackets exactly when it contains ':'");
  checkHost(host, address.ip);
  require(host == platform::ipText(address.ip), "the host is the address text");
  return 0;
}
