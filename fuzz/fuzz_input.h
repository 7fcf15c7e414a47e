#pragma once

// Reading fuzz input as fixed fields, shared by the targets that build a
// socket address from the fuzzer's bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/socket_address.h"

namespace fuzz {

// Takes fields in order; what lies past the input reads as zero bytes.
class Fields {
 public:
  Fields(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void take(void* out, std::size_t length) {
    std::memset(out, 0, length);
    const std::size_t available = offset_ < size_ ? std::min(length, size_ - offset_) : 0;
    if (available > 0) {
      std::memcpy(out, data_ + offset_, available);
    }
    offset_ += length;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// How many bytes socketAddressFrom reads: a kind byte, 16 address bytes,
// the scope id, the zone name and the port.
inline constexpr std::size_t kSocketAddressFields = 1 + 16 + 4 + 16 + 8;

// A socket address as the socket layer fills it: 4 or 16 bytes (bit 0 of the
// kind byte), a terminated zone name and none at all for IPv4.
inline platform::SocketAddress socketAddressFrom(const std::uint8_t* data, std::size_t size) {
  Fields fields(data, size);
  std::uint8_t kind = 0;
  platform::SocketAddress address;
  fields.take(&kind, 1);
  fields.take(address.ip.bytes.data(), address.ip.bytes.size());
  fields.take(&address.ip.scopeId, sizeof address.ip.scopeId);
  fields.take(address.ip.zoneName.data(), address.ip.zoneName.size());
  fields.take(&address.port, sizeof address.port);
  address.ip.length = (kind & 1) != 0 ? 16 : 4;
  address.ip.zoneName.back() = '\0';
  if (address.ip.isV4()) {
    std::fill(address.ip.bytes.begin() + 4, address.ip.bytes.end(), 0);
    address.ip.scopeId = 0;
    address.ip.zoneName = {};
  }
  return address;
}

}  // namespace fuzz
