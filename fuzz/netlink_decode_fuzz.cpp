// Fuzz target: the decoder of route-netlink dump answers. The first four bytes
// of the input are the dump's sequence number (in host order), the rest is one
// received datagram, decoded both as a link dump and as an address dump.

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/netlink_decode.h"

namespace {

using fuzz::require;

void checkProgress(const platform::DumpProgress& progress) {
  if (progress) {
    return;
  }
  require(progress.error().error > 0, "a failure carries an error number");
  const std::string text = platform::netlinkFailureText(progress.error());
  require(fuzz::startsWith(text, "route ip+net: "), "the failure text names the listing");
  require(text.find('\n') == std::string::npos, "the failure text is one line");
}

// Every record needs a message header and its fixed header.
void checkSizes(std::size_t records, std::size_t fixedSize, std::size_t datagramSize) {
  require(records * (sizeof(nlmsghdr) + fixedSize) <= datagramSize,
          "no more records than the datagram can hold");
}

// An attribute payload also needs its own header, so it is shorter than the
// datagram by at least all three.
template <std::size_t Capacity>
void checkPayload(const platform::InlinePayload<Capacity>& payload, std::size_t fixedSize,
                  std::size_t datagramSize) {
  if (!payload.present) {
    require(payload.size == 0, "an absent attribute has no size");
    return;
  }
  require(payload.size + sizeof(nlmsghdr) + fixedSize + sizeof(rtattr) <= datagramSize,
          "an attribute lies within its message");
  require(payload.bytes().size() == std::min<std::size_t>(payload.size, Capacity),
          "as much of the payload is kept as fits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sequence = 0;
  if (size < sizeof sequence) {
    return 0;
  }
  std::memcpy(&sequence, data, sizeof sequence);
  const std::span<const std::byte> datagram(reinterpret_cast<const std::byte*>(data) + 4, size - 4);

  std::vector<platform::LinkRecord> links;
  checkProgress(platform::decodeLinkDatagram(datagram, sequence, links));
  checkSizes(links.size(), sizeof(ifinfomsg), datagram.size());
  for (const platform::LinkRecord& link : links) {
    checkPayload(link.hardwareAddress, sizeof(ifinfomsg), datagram.size());
    checkPayload(link.name, sizeof(ifinfomsg), datagram.size());
    require(platform::linkName(link).size() <= link.name.bytes().size(),
            "a link's name lies within its attribute");
    require(link.hardwareAddress.size <= platform::kMaxHardwareAddressSize,
            "a longer hardware address makes the message malformed");
  }

  std::vector<platform::AddrRecord> addrs;
  checkProgress(platform::decodeAddrDatagram(datagram, sequence, addrs));
  checkSizes(addrs.size(), sizeof(ifaddrmsg), datagram.size());
  for (const platform::AddrRecord& addr : addrs) {
    checkPayload(addr.local, sizeof(ifaddrmsg), datagram.size());
    checkPayload(addr.address, sizeof(ifaddrmsg), datagram.size());
  }
  return 0;
}
