#include "platform/netlink_decode.h"

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netdevice.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/errno_text.h"

namespace platform {
namespace {

using Bytes = std::span<const std::byte>;

// Netlink messages and route attributes both start on 4-byte boundaries.
constexpr std::size_t align4(std::size_t length) {
  return (length + 3) & ~std::size_t{3};
}

constexpr std::size_t kMessageHeaderSize = sizeof(nlmsghdr);
constexpr std::size_t kAttrHeaderSize = sizeof(rtattr);
static_assert(align4(kMessageHeaderSize) == kMessageHeaderSize);
static_assert(align4(kAttrHeaderSize) == kAttrHeaderSize);
static_assert(kMaxHardwareAddressSize == MAX_ADDR_LEN);

constexpr NetlinkFailure kMalformedMessage{NetlinkStep::kParseMessage, EINVAL};
constexpr NetlinkFailure kMalformedAttr{NetlinkStep::kParseRouteAttr, EINVAL};

// Copies a fixed-size header out of the buffer. The caller has checked that
// `bytes` holds at least sizeof(T).
template <typename T>
T copyOut(Bytes bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

// Where to continue after an element of `length` bytes: past its padding, but
// never past the end, so that an unpadded last element is still accepted.
Bytes after(Bytes rest, std::size_t length) {
  return rest.subspan(std::min(align4(length), rest.size()));
}

// Hands the type and payload of every attribute in `attrs`, in order, to
// `visit`, which returns false to reject the message. Each header is checked
// before it is read: what remains holds a header, its length holds a header,
// and its length stays within what remains. One offset walks the attributes;
// the padding of the last one may be missing, which takes the offset past the
// end and so ends the walk. Returns false for a malformed or rejected
// attribute.
template <typename Visit>
bool walkAttributes(Bytes attrs, Visit visit) {
  std::size_t offset = 0;
  while (offset < attrs.size()) {
    const std::size_t remaining = attrs.size() - offset;
    if (remaining < kAttrHeaderSize) {
      return false;
    }
    const auto header = copyOut<rtattr>(attrs.subspan(offset));
    if (header.rta_len < kAttrHeaderSize || header.rta_len > remaining) {
      return false;
    }
    if (!visit(header.rta_type,
               attrs.subspan(offset + kAttrHeaderSize, header.rta_len - kAttrHeaderSize))) {
      return false;
    }
    offset += align4(header.rta_len);
  }
  return true;
}

// Keeps the first occurrence of an attribute.
template <std::size_t Capacity>
void keepFirst(InlinePayload<Capacity>& kept, Bytes payload) {
  if (!kept.present) {
    kept = InlinePayload<Capacity>::of(payload);
  }
}

// Decodes an RTM_NEW* payload into one more record: its fixed header, of
// type Fixed, is checked for length and copied out, `start` makes the record
// from it, and `keep` takes each attribute into the record, returning false to
// reject the message.
template <typename Fixed, typename Record, typename Start, typename Keep>
base::Result<void, NetlinkFailure> appendRecord(Bytes payload, std::vector<Record>& records,
                                                Start start, Keep keep) {
  if (payload.size() < sizeof(Fixed)) {
    return base::Failed{kMalformedAttr};
  }
  Record record = start(copyOut<Fixed>(payload));
  const bool wellFormed = walkAttributes(
      after(payload, sizeof(Fixed)),
      [&record, &keep](std::uint16_t type, Bytes value) { return keep(record, type, value); });
  if (!wellFormed) {
    return base::Failed{kMalformedAttr};
  }
  records.push_back(record);
  return {};
}

base::Result<void, NetlinkFailure> decodeLink(Bytes payload, std::vector<LinkRecord>& links) {
  const auto start = [](const ifinfomsg& info) {
    return LinkRecord{.index = info.ifi_index,
                      .type = info.ifi_type,
                      .hardwareAddress = {},
                      .flags = info.ifi_flags,
                      .name = {}};
  };
  const auto keep = [](LinkRecord& link, std::uint16_t type, Bytes value) {
    if (type == IFLA_IFNAME) {
      keepFirst(link.name, value);
      return true;
    }
    if (type != IFLA_ADDRESS) {
      return true;
    }
    if (value.size() > kMaxHardwareAddressSize) {
      return false;
    }
    keepFirst(link.hardwareAddress, value);
    return true;
  };
  return appendRecord<ifinfomsg>(payload, links, start, keep);
}

base::Result<void, NetlinkFailure> decodeAddr(Bytes payload, std::vector<AddrRecord>& addrs) {
  const auto start = [](const ifaddrmsg& info) {
    return AddrRecord{.family = info.ifa_family,
                      .prefixLength = info.ifa_prefixlen,
                      .index = info.ifa_index,
                      .local = {},
                      .address = {},
                      .broadcast = {},
                      .headerFlags = info.ifa_flags,
                      .flags = {}};
  };
  const auto keep = [](AddrRecord& entry, std::uint16_t type, Bytes value) {
    if (type == IFA_FLAGS) {
      keepFirst(entry.flags, value);
    } else if (type == IFA_LOCAL) {
      keepFirst(entry.local, value);
    } else if (type == IFA_ADDRESS) {
      keepFirst(entry.address, value);
    } else if (type == IFA_BROADCAST) {
      keepFirst(entry.broadcast, value);
    }
    return true;
  };
  return appendRecord<ifaddrmsg>(payload, addrs, start, keep);
}

// The error number carried as a negative code by NLMSG_DONE and NLMSG_ERROR.
// Anything else in that place is not a usable error number.
int errnoFromCode(int code) {
  return code < 0 && code > INT_MIN ? -code : EINVAL;
}

// The end of a dump: NLMSG_DONE carries an int, negative when the dump failed.
DumpProgress decodeDone(Bytes payload) {
  if (payload.size() < sizeof(int)) {
    return base::Failed{kMalformedMessage};
  }
  const int code = copyOut<int>(payload);
  if (code < 0) {
    return base::Failed{NetlinkFailure{NetlinkStep::kRib, errnoFromCode(code)}};
  }
  return DumpState::kDone;
}

// An error answer: nlmsgerr, whose code is a negative error number. A code of
// zero would be an acknowledgement, which a dump request does not ask for, so
// any error message ends the dump as a failure.
DumpProgress decodeError(Bytes payload) {
  if (payload.size() < sizeof(nlmsgerr)) {
    return base::Failed{kMalformedMessage};
  }
  const auto error = copyOut<nlmsgerr>(payload);
  return base::Failed{NetlinkFailure{NetlinkStep::kRib, errnoFromCode(error.error)}};
}

// One message of a datagram: its header and its payload.
struct Message {
  nlmsghdr header;
  Bytes payload;
};

// Takes the first message off `rest`, which then starts at the next one.
// Nothing when what remains holds no whole message: no header, a length
// shorter than a header or longer than what remains.
std::optional<Message> takeMessage(Bytes& rest) {
  if (rest.size() < kMessageHeaderSize) {
    return std::nullopt;
  }
  const auto header = copyOut<nlmsghdr>(rest);
  if (header.nlmsg_len < kMessageHeaderSize || header.nlmsg_len > rest.size()) {
    return std::nullopt;
  }
  const Bytes payload = rest.subspan(kMessageHeaderSize, header.nlmsg_len - kMessageHeaderSize);
  rest = after(rest, header.nlmsg_len);
  return Message{header, payload};
}

// Walks the messages of one datagram; `decodeRecord` gets the payload of every
// message of type `recordType` that carries our sequence number.
template <typename DecodeRecord>
DumpProgress decodeDatagram(Bytes datagram, std::uint32_t sequence, std::uint16_t recordType,
                            DecodeRecord decodeRecord) {
  Bytes rest = datagram;
  // A datagram holds at least one message, so an empty one is malformed too.
  do {
    const std::optional<Message> message = takeMessage(rest);
    if (!message) {
      return base::Failed{kMalformedMessage};
    }
    const nlmsghdr& header = message->header;
    if (header.nlmsg_seq != sequence) {
      continue;
    }
    if (header.nlmsg_type == NLMSG_DONE) {
      return decodeDone(message->payload);
    }
    if (header.nlmsg_type == NLMSG_ERROR) {
      return decodeError(message->payload);
    }
    if (header.nlmsg_type == recordType) {
      const auto decoded = decodeRecord(message->payload);
      if (!decoded) {
        return base::Failed{decoded.error()};
      }
    }
  } while (!rest.empty());
  return DumpState::kMoreToCome;
}

std::string_view stepName(NetlinkStep step) {
  switch (step) {
    case NetlinkStep::kRib:
      return "netlinkrib";
    case NetlinkStep::kParseMessage:
      return "parsenetlinkmessage";
    case NetlinkStep::kParseRouteAttr:
      return "parsenetlinkrouteattr";
  }
  return "netlinkrib";
}

}  // namespace

std::string netlinkFailureText(const NetlinkFailure& failure) {
  std::string text = "route ip+net: ";
  text.append(stepName(failure.step));
  text.append(": ");
  text.append(errnoText(failure.error));
  return text;
}

bool dumpInterrupted(std::span<const std::byte> datagram, std::uint32_t sequence) {
  Bytes rest = datagram;
  while (!rest.empty()) {
    const std::optional<Message> message = takeMessage(rest);
    if (!message) {
      return false;
    }
    const nlmsghdr& header = message->header;
    if (header.nlmsg_seq != sequence) {
      continue;
    }
    if ((header.nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
      return true;
    }
    if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
      return false;
    }
  }
  return false;
}

DumpProgress decodeLinkDatagram(std::span<const std::byte> datagram, std::uint32_t sequence,
                                std::vector<LinkRecord>& links) {
  return decodeDatagram(datagram, sequence, RTM_NEWLINK,
                        [&links](Bytes payload) { return decodeLink(payload, links); });
}

DumpProgress decodeAddrDatagram(std::span<const std::byte> datagram, std::uint32_t sequence,
                                std::vector<AddrRecord>& addrs) {
  return decodeDatagram(datagram, sequence, RTM_NEWADDR,
                        [&addrs](Bytes payload) { return decodeAddr(payload, addrs); });
}

}  // namespace platform
