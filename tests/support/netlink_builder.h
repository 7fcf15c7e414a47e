#pragma once

// Hand-built route-netlink datagrams for decoding tests. A datagram is a list
// of messages; a message is a netlink header, a fixed part (ifinfomsg,
// ifaddrmsg, the int of NLMSG_DONE, ...), attributes and padding. Length fields
// are computed unless a test overrides them to build a malformed message.
// The unit tests and the micro-benchmarks build their fixtures with it.

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

namespace netlink_builder {

using Bytes = std::vector<std::byte>;

// The sequence number of the dump the fixtures answer.
inline constexpr std::uint32_t kSeq = 4711;

inline Bytes bytes(std::initializer_list<unsigned> values) {
  Bytes out;
  for (unsigned value : values) {
    out.push_back(static_cast<std::byte>(value));
  }
  return out;
}

// The in-memory bytes of a kernel struct.
template <typename T>
Bytes raw(const T& value) {
  Bytes out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

struct Attr {
  std::uint16_t type = 0;
  Bytes payload;
  std::optional<std::uint16_t> length = {};  // rta_len to write instead of the true one
};

struct Message {
  std::uint16_t type = 0;
  Bytes fixed;  // the fixed part, padded to 4 bytes
  std::vector<Attr> attrs = {};
  std::uint32_t seq = kSeq;
  std::optional<std::uint32_t> length = {};  // nlmsg_len to write instead of the true one
  Bytes trailer = {};                        // bytes after the attributes, counted in nlmsg_len
  bool padLastAttr = true;            // false: the message ends unpadded after its last attribute
  std::uint16_t flags = NLM_F_MULTI;  // NLM_F_MULTI | NLM_F_DUMP_INTR: the table changed meanwhile
};

inline void padTo4(Bytes& out) {
  while (out.size() % 4 != 0) {
    out.push_back(std::byte{0});
  }
}

inline Bytes encode(const Message& message) {
  Bytes body = message.fixed;
  padTo4(body);
  for (std::size_t i = 0; i < message.attrs.size(); ++i) {
    const Attr& attr = message.attrs[i];
    rtattr header{};
    header.rta_len = attr.length.value_or(sizeof(rtattr) + attr.payload.size());
    header.rta_type = attr.type;
    const Bytes headerBytes = raw(header);
    body.insert(body.end(), headerBytes.begin(), headerBytes.end());
    body.insert(body.end(), attr.payload.begin(), attr.payload.end());
    if (message.padLastAttr || i + 1 < message.attrs.size()) {
      padTo4(body);
    }
  }
  body.insert(body.end(), message.trailer.begin(), message.trailer.end());

  nlmsghdr header{};
  header.nlmsg_len = message.length.value_or(sizeof(nlmsghdr) + body.size());
  header.nlmsg_type = message.type;
  header.nlmsg_flags = message.flags;
  header.nlmsg_seq = message.seq;
  header.nlmsg_pid = 0;
  const Bytes headerBytes = raw(header);
  Bytes out(headerBytes.size() + body.size());
  std::copy(headerBytes.begin(), headerBytes.end(), out.begin());
  std::copy(body.begin(), body.end(),
            out.begin() + static_cast<std::ptrdiff_t>(headerBytes.size()));
  if (message.padLastAttr) {
    padTo4(out);  // the next message starts aligned, whatever nlmsg_len says
  }
  return out;
}

inline Bytes datagram(std::initializer_list<Message> messages) {
  Bytes out;
  for (const Message& message : messages) {
    const Bytes encoded = encode(message);
    out.insert(out.end(), encoded.begin(), encoded.end());
  }
  return out;
}

inline Bytes ifinfo(std::int32_t index, std::uint16_t type) {
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = index;
  info.ifi_type = type;
  return raw(info);
}

inline Bytes ifaddr(std::uint8_t family, std::uint8_t prefixLength, std::uint32_t index,
                    std::uint8_t flags = 0) {
  ifaddrmsg info{};
  info.ifa_family = family;
  info.ifa_prefixlen = prefixLength;
  info.ifa_flags = flags;
  info.ifa_index = index;
  return raw(info);
}

// An RTM_NEWLINK message with its name and, when given, IFLA_ADDRESS.
inline Message link(std::int32_t index, std::uint16_t type, std::optional<Bytes> address) {
  Message message{.type = RTM_NEWLINK, .fixed = ifinfo(index, type)};
  message.attrs.push_back(Attr{.type = IFLA_IFNAME, .payload = bytes({'n', 'i', 'c', 0})});
  if (address.has_value()) {
    message.attrs.push_back(Attr{.type = IFLA_ADDRESS, .payload = *address});
  }
  return message;
}

// An RTM_NEWADDR message; `flags` is ifa_flags, the low 8 IFA_F_* flags.
inline Message addr(std::uint8_t family, std::uint8_t prefixLength, std::uint32_t index,
                    std::vector<Attr> attrs, std::uint8_t flags = 0) {
  return Message{
      .type = RTM_NEWADDR, .fixed = ifaddr(family, prefixLength, index, flags), .attrs = attrs};
}

inline Message done(std::int32_t code = 0) {
  return Message{.type = NLMSG_DONE, .fixed = raw(code)};
}

inline Message error(std::int32_t code) {
  nlmsgerr answer{};
  answer.error = code;
  return Message{.type = NLMSG_ERROR, .fixed = raw(answer)};
}

}  // namespace netlink_builder
