#pragma once

// How GoogleTest prints decoded netlink records when a comparison fails.
// Every test file that compares records includes this, so that all of them
// print records the same way.

#include <cstddef>
#include <ostream>

#include "platform/netlink_decode.h"

namespace platform {

// GoogleTest finds these through the records' namespace.

template <std::size_t Capacity>
void PrintTo(const InlinePayload<Capacity>& payload, std::ostream* out) {
  if (!payload.present) {
    *out << "absent";
    return;
  }
  *out << payload.size << " bytes {";
  for (std::byte b : payload.bytes()) {
    *out << ' ' << std::to_integer<unsigned>(b);
  }
  *out << " }";
}

inline void PrintTo(const LinkRecord& link, std::ostream* out) {
  *out << "{index " << link.index << ", type " << link.type << ", address ";
  PrintTo(link.hardwareAddress, out);
  *out << '}';
}

inline void PrintTo(const AddrRecord& entry, std::ostream* out) {
  *out << "{family " << unsigned{entry.family} << ", prefix " << unsigned{entry.prefixLength}
       << ", index " << entry.index << ", local ";
  PrintTo(entry.local, out);
  *out << ", address ";
  PrintTo(entry.address, out);
  *out << '}';
}

}  // namespace platform
