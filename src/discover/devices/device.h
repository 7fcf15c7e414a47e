#pragma once

// The thing discover is about: a device, as the answers of one round make
// it. Answers that agree in the hardware address and the IPv4 list come from
// one device reached by several paths (addresses, links, address families);
// a device without a hardware address is one sender, as nothing tells two
// such devices apart. Every view reads devices: the table, JSON, the watch's
// lines and events, the progress count and the closing line.
//
// A Device is a view: what it points to belongs to whoever made it (the
// round's RoundDevices, or a watch's record of it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

#include "platform/socket_address.h"

namespace discover {

struct Malformed;
class AnswerBook;
struct Interface;

// An IPv4 address of a device's list, its four bytes in order.
using Ipv4 = std::array<std::uint8_t, 4>;

// Longest dotted-decimal text of an Ipv4: "255.255.255.255".
inline constexpr std::size_t kMaxIpv4Text = 15;

// Writes "192.0.2.9" into `out` and returns its length.
std::size_t writeIpv4Text(std::span<char, kMaxIpv4Text> out, const Ipv4& ip);
std::string ipv4Text(const Ipv4& ip);

struct Device {
  std::string_view mac;       // as answered, lower-case hex pairs; empty: none
  std::span<const Ipv4> ips;  // its IPv4 list, in the answer's order
  // Every address it answered from, in sender order (senderLess): the first
  // is the address to use, ADDRESS (IPv4, else global IPv6, else the
  // link-local one with its zone). Never empty.
  std::span<const platform::IpAddress> addresses;
  std::span<const std::string_view> via;  // interfaces its answers came by, each name whole
  std::span<const std::string> notes;     // conflicts first, then what keeps IPv4 from it
  std::int64_t milliseconds = 0;          // from the request to the first answer from ADDRESS
  std::uint32_t seen = 0;                 // rounds in which ADDRESS answered

  const platform::IpAddress& address() const { return addresses.front(); }
  bool hasMac() const { return !mac.empty(); }
};

// The devices of a round, made once from its answers, in the order of their
// addresses, with the storage they view. Also the senders of malformed
// answers that gave no well-formed one, for the table and JSON.
class RoundDevices {
 public:
  // `interfaces` name the links answers came by and tell what keeps IPv4
  // from a device (they must outlive this object, as must `book`). The
  // storage comes from `memory`.
  RoundDevices(const AnswerBook& book, std::span<const Interface> interfaces,
               std::pmr::memory_resource* memory = std::pmr::new_delete_resource());
  ~RoundDevices();
  RoundDevices(const RoundDevices&) = delete;
  RoundDevices& operator=(const RoundDevices&) = delete;

  std::span<const Device> devices() const;
  // Malformed answers of senders that are no device, in sender order.
  std::span<const Malformed* const> malformed() const;

 private:
  struct Storage;
  std::unique_ptr<Storage> storage_;
};

}  // namespace discover
