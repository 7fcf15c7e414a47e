// Fuzz target: the device's description in a reply, made from decoded link
// and address tables. The input builds the tables record by record (layout
// below), including records no kernel sends (odd sizes, unknown families,
// addresses on unknown interfaces). The hardware address list and the IPv4
// text are compared with a reference written with snprintf and std::set, and
// the reply built from them must be one that discover reads back as the same
// address and list.

#include <linux/if_arp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "host_identity/host_identity.h"
#include "platform/netlink_decode.h"
#include "platform/netlink_dump.h"
#include "protocol/discovery.h"

namespace {

using fuzz::require;

// The input:
//   byte 0: bit 0 marks the link table failed, bit 1 the address table;
//   byte 1: the number of links (0..16), then per link an index byte, a
//     2-byte ARPHRD_* type and a hardware address: a size byte (255: none,
//     else size % 33) and that many bytes;
//   then address records while input lasts: a family byte, an interface
//     index byte, and IFA_LOCAL and IFA_ADDRESS, each a size byte (255: none,
//     else the size as received) and min(size, 16) bytes.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Up to `wanted` bytes into out (zeros past the input's end).
  void bytes(std::byte* out, std::size_t wanted) {
    for (std::size_t i = 0; i < wanted; ++i) {
      out[i] = std::byte{byte()};
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr std::uint8_t kAbsent = 255;

platform::HardwareAddress readHardwareAddress(Input& in) {
  platform::HardwareAddress address;
  const std::uint8_t size = in.byte();
  if (size == kAbsent) {
    return address;
  }
  address.present = true;
  address.size = size % (platform::kMaxHardwareAddressSize + 1);
  in.bytes(address.data.data(), address.size);
  return address;
}

platform::IpAddressBytes readIpBytes(Input& in) {
  platform::IpAddressBytes address;
  const std::uint8_t size = in.byte();
  if (size == kAbsent) {
    return address;
  }
  address.present = true;
  address.size = size;
  in.bytes(address.data.data(), std::min<std::size_t>(size, platform::kMaxIpAddressSize));
  return address;
}

// --- The reference, from the documented rules.

bool isTunnelIp(std::uint16_t type, std::size_t size) {
  const bool v4Tunnel = type == ARPHRD_TUNNEL || type == ARPHRD_SIT || type == ARPHRD_IPGRE;
  const bool v6Tunnel = type == ARPHRD_TUNNEL6 || type == ARPHRD_IP6GRE;
  return (v4Tunnel && size == 4) || (v6Tunnel && size == 16);
}

std::vector<std::string> referenceMacs(const std::vector<platform::LinkRecord>& links) {
  std::vector<std::string> macs;
  for (const platform::LinkRecord& link : links) {
    const platform::HardwareAddress& hw = link.hardwareAddress;
    bool anyNonZero = false;
    std::string text;
    for (std::size_t i = 0; i < hw.size; ++i) {
      const auto value = std::to_integer<unsigned>(hw.data[i]);
      anyNonZero = anyNonZero || value != 0;
      char pair[4];
      std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : ":%02x", value);
      text.append(pair);
    }
    if (hw.present && anyNonZero && !isTunnelIp(link.type, hw.size)) {
      macs.push_back(text);
    }
  }
  return macs;
}

std::string referenceIpText(const std::vector<platform::LinkRecord>& links,
                            const std::vector<platform::AddrRecord>& addrs) {
  std::set<std::uint32_t> known;
  for (const platform::LinkRecord& link : links) {
    known.insert(static_cast<std::uint32_t>(link.index));
  }
  std::string text;
  for (const platform::AddrRecord& addr : addrs) {
    if (known.count(addr.index) == 0) {
      return {};
    }
    const platform::IpAddressBytes& own = addr.local.present ? addr.local : addr.address;
    const auto at = [&own](std::size_t i) { return std::to_integer<unsigned>(own.data[i]); };
    std::size_t first = 0;  // where the four IPv4 bytes start
    if (!own.present) {
      continue;
    } else if (addr.family == AF_INET && own.size == 4) {
      first = 0;
    } else if (addr.family == AF_INET6 && own.size == 16) {
      bool mapped = at(10) == 0xff && at(11) == 0xff;
      for (std::size_t i = 0; i < 10; ++i) {
        mapped = mapped && at(i) == 0;
      }
      if (!mapped) {
        continue;
      }
      first = 12;
    } else {
      continue;
    }
    if (at(first) == 127) {
      continue;
    }
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", at(first), at(first + 1), at(first + 2),
                  at(first + 3));
    text.append(text.empty() ? "" : ",");
    text.append(dotted);
  }
  return text;
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    parts.emplace_back(text.substr(0, comma));
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t failures = in.byte();
  std::vector<platform::LinkRecord> links;
  std::vector<platform::AddrRecord> addrs;
  const std::size_t linkCount = in.byte() % 17;
  for (std::size_t i = 0; i < linkCount; ++i) {
    platform::LinkRecord link;
    link.index = in.byte();
    link.type = static_cast<std::uint16_t>(in.byte() | (in.byte() << 8));
    link.hardwareAddress = readHardwareAddress(in);
    links.push_back(link);
  }
  while (!in.empty()) {
    platform::AddrRecord addr;
    addr.family = in.byte();
    addr.index = in.byte();
    addr.local = readIpBytes(in);
    addr.address = readIpBytes(in);
    addrs.push_back(addr);
  }

  const std::vector<std::string> macs = host_identity::macAddrsFromLinks(links);
  require(macs == referenceMacs(links),
          "the hardware addresses are the links' non-zero, non-tunnel addresses in hex");
  require(host_identity::macAddrsFromLinkTable(platform::LinkTable(links)) ==
              host_identity::MacAddrList(macs),
          "a read link table gives its hardware addresses");
  const std::string ipText = host_identity::localIpFromAddrs(links, addrs);
  require(ipText == referenceIpText(links, addrs),
          "the IPv4 text lists the non-loopback IPv4 addresses on known links");

  // The tables as read: either failure empties the IPv4 text.
  const platform::LinkTable linkTable =
      (failures & 1) != 0 ? platform::LinkTable(base::Failed{
                                platform::NetlinkFailure{platform::NetlinkStep::kRib, 1}})
                          : platform::LinkTable(links);
  const platform::AddrTable addrTable =
      (failures & 2) != 0 ? platform::AddrTable(base::Failed{platform::NetlinkFailure{
                                platform::NetlinkStep::kParseRouteAttr, 22}})
                          : platform::AddrTable(addrs);
  const std::string expectedText = (failures & 3) != 0 ? std::string() : ipText;
  require(host_identity::localIpFromTables(addrTable, linkTable) == expectedText,
          "a failed table gives no IPv4 text");

  // What discover reads back from the reply built of them.
  const std::string reply =
      protocol::buildReply(macs.empty() ? std::string() : macs.front(), ipText);
  const std::optional<protocol::DeviceReply> read = protocol::parseReply(reply);
  require(read.has_value(), "the reply is one discover accepts");
  require(read->mac == (macs.empty() ? std::string() : macs.front()),
          "discover reads the first hardware address");
  require(read->ips == split(ipText), "discover reads the IPv4 list");
  return 0;
}
