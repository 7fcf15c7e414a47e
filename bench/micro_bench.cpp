// Micro-benchmarks of the code every datagram runs through (the request test,
// the log line, the socket address text) and of the user-space half of a
// reply (decoding netlink dumps of 1, 100 and 1,000 interfaces and making the
// reply texts from them). Fixture dumps are built with the tests' message
// builder (tests/support), sized like the kernel's messages and cut into
// datagrams the way the kernel cuts a dump.

#include <benchmark/benchmark.h>
#include <linux/if_arp.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host_identity/host_identity.h"
#include "platform/netlink_decode.h"
#include "platform/socket_address.h"
#include "protocol/discovery.h"
#include "service/log_line.h"
#include "support/netlink_builder.h"

namespace {

using namespace netlink_builder;

// ---------------------------------------------------------------- per datagram

// A 32-byte datagram, the size bench/run floods the service with.
constexpr std::string_view kPayload = "discoveryd bench datagram 000042";
// Keeps the "other_32_bytes" case honest: the payload must stay exactly 32 bytes (10 + 1 + 5 + 1 +
// 8 + 1 + 6) to match the datagram size the comment above names.
static_assert(kPayload.size() == 32);

// Views the text's bytes without copying, so the span is only valid while the text lives. Every
// caller here passes a literal or a constexpr view, which live for the whole run.
std::span<const std::byte> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

platform::SocketAddress v4Sender() {
  return {platform::ipv4Address(192, 0, 2, 9), 40000};
}

platform::SocketAddress v6Sender() {
  // 2001:db8::9, a global IPv6 sender with no zone, for comparison with the IPv4 and link-local
  // cases.
  std::array<std::uint8_t, 16> bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  return {platform::ipv6Address(bytes), 40000};
}

platform::SocketAddress v6LinkLocalSender() {
  // fe80::200:5eff:fe00:5301. The first four bytes of zoneName are then set to "eth0", so this
  // case also carries zone text.
  std::array<std::uint8_t, 16> bytes{0xfe, 0x80, 0,    0,    0,    0, 0,    0,
                                     0x02, 0,    0x5e, 0xff, 0xfe, 0, 0x53, 0x01};
  platform::SocketAddress sender{platform::ipv6Address(bytes, 2), 40000};
  std::memcpy(sender.ip.zoneName.data(), "eth0", 4);
  return sender;
}

// DoNotOptimize on the input each pass stops the compiler from treating the bytes as unchanged and
// hoisting the test out of the loop. The two captures time the matching request and a 32-byte
// datagram that is not one.
void BM_RequestTest(benchmark::State& state, std::string_view datagram) {
  const std::span<const std::byte> bytes = asBytes(datagram);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(protocol::isRequest(bytes));
  }
}
BENCHMARK_CAPTURE(BM_RequestTest, request, protocol::kRequest);
BENCHMARK_CAPTURE(BM_RequestTest, other_32_bytes, kPayload);

void BM_LogLine(benchmark::State& state, platform::SocketAddress sender) {
  // formatLogLine takes an optional sender, so the address is wrapped once here and not in the
  // timed loop.
  const std::optional<platform::SocketAddress> from = sender;
  const std::span<const std::byte> bytes = asBytes(kPayload);
  char line[service::kMaxLogLine];
  for (auto _ : state) {
    benchmark::DoNotOptimize(from);
    benchmark::DoNotOptimize(service::formatLogLine(line, from, bytes));
    // Makes the writes into `line` count as observed, so the formatting cannot be dropped as dead
    // stores.
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_LogLine, ipv4_sender, v4Sender());
BENCHMARK_CAPTURE(BM_LogLine, ipv6_sender, v6Sender());
BENCHMARK_CAPTURE(BM_LogLine, ipv6_link_local_sender, v6LinkLocalSender());

void BM_SocketAddressText(benchmark::State& state, platform::SocketAddress address) {
  // A fixed buffer of the formatter's maximum size, reused every pass, so only the text writing is
  // timed and nothing is allocated.
  char text[platform::kMaxSocketAddressText];
  for (auto _ : state) {
    benchmark::DoNotOptimize(address);
    benchmark::DoNotOptimize(platform::writeSocketAddressText(text, address));
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_SocketAddressText, ipv4, v4Sender());
BENCHMARK_CAPTURE(BM_SocketAddressText, ipv6, v6Sender());
BENCHMARK_CAPTURE(BM_SocketAddressText, ipv6_link_local, v6LinkLocalSender());

// The std::string form used by the banner and the failure texts.
void BM_SocketAddressString(benchmark::State& state, platform::SocketAddress address) {
  // Unlike the buffer form above, each pass here builds a new std::string, so any allocation it
  // makes is part of the time.
  for (auto _ : state) {
    benchmark::DoNotOptimize(address);
    benchmark::DoNotOptimize(platform::socketAddressText(address));
  }
}
BENCHMARK_CAPTURE(BM_SocketAddressString, ipv4, v4Sender());
BENCHMARK_CAPTURE(BM_SocketAddressString, ipv6, v6Sender());

// ---------------------------------------------------------------- netlink dumps

// The kernel fills a dump datagram up to about 32 KiB before it starts the next.
constexpr std::size_t kDumpDatagramSize = 32 * 1024 - 512;

// Cuts a dump into datagrams of whole messages and ends it with NLMSG_DONE.
std::vector<Bytes> cutIntoDatagrams(const std::vector<Message>& messages) {
  // Starts with one empty datagram so the first message always has somewhere to go.
  std::vector<Bytes> datagrams(1);
  auto append = [&datagrams](const Message& message) {
    const Bytes encoded = encode(message);
    // A new datagram opens only when the current one already holds something and the message would
    // push it past the limit. A single oversized message therefore still goes in, alone, and no
    // empty datagram is ever left behind. With messages of about 1.5 KiB, roughly 21 fit in each
    // 32,256-byte datagram.
    if (!datagrams.back().empty() && datagrams.back().size() + encoded.size() > kDumpDatagramSize) {
      datagrams.emplace_back();
    }
    datagrams.back().insert(datagrams.back().end(), encoded.begin(), encoded.end());
  };
  for (const Message& message : messages) {
    append(message);
  }
  // The NLMSG_DONE goes through the same rule, so it can land in a datagram of its own when the
  // last one is full.
  append(done());
  return datagrams;
}

Bytes u32(std::uint32_t value) {
  return raw(value);
}

Bytes text(std::string_view name) {
  // One byte longer than the name, and that last byte is never written. The payload therefore ends
  // in a terminator, as the kernel's string attributes do.
  Bytes out(name.size() + 1);
  std::memcpy(out.data(), name.data(), name.size());
  return out;
}

// An RTM_NEWLINK message of a macvlan interface shaped like the kernel's: 40
// top-level attributes in about 1.5 KiB, statistics and per-family blocks
// included.
Message linkMessage(std::int32_t index) {
  // The index is split into two bytes for the hardware address. Index 300 gives high 1 and low
  // 0x2c, so the address is 02:00:5e:01:2c:01, and it stays distinct for each index up to 65535.
  const auto low = static_cast<unsigned>(index & 0xff);
  const auto high = static_cast<unsigned>((index >> 8) & 0xff);
  Message message{.type = RTM_NEWLINK, .fixed = ifinfo(index, ARPHRD_ETHER)};
  // The zero-filled blocks (IFLA_MAP, IFLA_STATS64, IFLA_AF_SPEC and so on) only pad the message
  // to kernel size. IFLA_ADDRESS is nonzero so the hardware-address code has something to take.
  message.attrs = {
      {.type = IFLA_IFNAME, .payload = text("mv" + std::to_string(index))},
      {.type = IFLA_TXQLEN, .payload = u32(1000)},
      {.type = IFLA_OPERSTATE, .payload = bytes({2})},
      {.type = IFLA_LINKMODE, .payload = bytes({0})},
      {.type = IFLA_MTU, .payload = u32(1500)},
      {.type = IFLA_MIN_MTU, .payload = u32(68)},
      {.type = IFLA_MAX_MTU, .payload = u32(65535)},
      {.type = IFLA_GROUP, .payload = u32(0)},
      {.type = IFLA_PROMISCUITY, .payload = u32(0)},
      {.type = IFLA_ALLMULTI, .payload = u32(0)},
      {.type = IFLA_NUM_TX_QUEUES, .payload = u32(1)},
      {.type = IFLA_GSO_MAX_SEGS, .payload = u32(65535)},
      {.type = IFLA_GSO_MAX_SIZE, .payload = u32(65536)},
      {.type = IFLA_GRO_MAX_SIZE, .payload = u32(65536)},
      {.type = IFLA_WEIGHT, .payload = u32(0)},
      {.type = IFLA_COST, .payload = u32(0)},
      {.type = IFLA_TSO_MAX_SIZE, .payload = u32(524280)},
      {.type = IFLA_TSO_MAX_SEGS, .payload = u32(65535)},
      {.type = IFLA_NUM_RX_QUEUES, .payload = u32(1)},
      {.type = IFLA_CARRIER, .payload = bytes({1})},
      {.type = IFLA_CARRIER_CHANGES, .payload = u32(0)},
      {.type = IFLA_CARRIER_UP_COUNT, .payload = u32(0)},
      {.type = IFLA_CARRIER_DOWN_COUNT, .payload = u32(0)},
      {.type = IFLA_PROTO_DOWN, .payload = bytes({0})},
      {.type = IFLA_MAP, .payload = Bytes(32)},
      {.type = IFLA_ADDRESS, .payload = bytes({0x02, 0x00, 0x5e, high, low, 0x01})},
      {.type = IFLA_BROADCAST, .payload = bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {.type = IFLA_STATS64, .payload = Bytes(200)},
      {.type = IFLA_STATS, .payload = Bytes(96)},
      {.type = IFLA_XDP, .payload = Bytes(8)},
      {.type = IFLA_LINKINFO, .payload = Bytes(48)},
      {.type = IFLA_LINK_NETNSID, .payload = u32(0)},
      {.type = IFLA_LINK, .payload = u32(1)},
      {.type = IFLA_QDISC, .payload = text("noop")},
      {.type = IFLA_NEW_NETNSID, .payload = u32(0)},
      {.type = IFLA_AF_SPEC, .payload = Bytes(840)},
      {.type = IFLA_PARENT_DEV_NAME, .payload = text("veth")},
      {.type = IFLA_PARENT_DEV_BUS_NAME, .payload = text("virtual")},
      {.type = IFLA_PERM_ADDRESS, .payload = bytes({0x02, 0x00, 0x5e, high, low, 0x01})},
      {.type = IFLA_PRIORITY, .payload = u32(0)},
  };
  return message;
}

// RTM_NEWADDR messages of an IPv4 and an IPv6 address on interface `index`.
std::vector<Message> addrMessages(std::uint32_t index) {
  const auto low = static_cast<unsigned>(index & 0xff);
  const auto high = static_cast<unsigned>((index >> 8) & 0xff);
  // The last IPv4 octet is `low`, with 0 turned into 1. IPv4 addresses therefore repeat every 256
  // interfaces: index 256 and index 1 both get 198.51.100.1. The IPv6 address keeps both bytes, so
  // index 256 gets 2001:db8:100::1.
  const Bytes v4 = bytes({198, 51, 100, low == 0 ? 1 : low});
  const Bytes v6 = bytes({0x20, 0x01, 0x0d, 0xb8, high, low, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  const Bytes cacheInfo(16);
  // The IPv4 message carries both IFA_ADDRESS and IFA_LOCAL with the same value, while the IPv6
  // one has IFA_ADDRESS only.
  return {
      addr(AF_INET, 24, index,
           {{.type = IFA_ADDRESS, .payload = v4},
            {.type = IFA_LOCAL, .payload = v4},
            {.type = IFA_BROADCAST, .payload = bytes({198, 51, 100, 255})},
            {.type = IFA_LABEL, .payload = text("mv" + std::to_string(index))},
            {.type = IFA_FLAGS, .payload = u32(0x80)},
            {.type = IFA_CACHEINFO, .payload = cacheInfo}}),
      addr(AF_INET6, 64, index,
           {{.type = IFA_ADDRESS, .payload = v6},
            {.type = IFA_CACHEINFO, .payload = cacheInfo},
            {.type = IFA_FLAGS, .payload = u32(0x80)}}),
  };
}

// Interfaces are numbered from 1, all of them in one dump that ends with a single NLMSG_DONE.
std::vector<Bytes> linkDump(int interfaces) {
  std::vector<Message> messages;
  for (int i = 1; i <= interfaces; ++i) {
    messages.push_back(linkMessage(i));
  }
  return cutIntoDatagrams(messages);
}

// Two messages per interface, IPv4 before IPv6, so N interfaces give 2N records. That is why the
// address benchmark counts range × 2 items.
std::vector<Bytes> addrDump(int interfaces) {
  std::vector<Message> messages;
  for (int i = 1; i <= interfaces; ++i) {
    for (Message& message : addrMessages(static_cast<std::uint32_t>(i))) {
      messages.push_back(std::move(message));
    }
  }
  return cutIntoDatagrams(messages);
}

std::size_t totalSize(const std::vector<Bytes>& datagrams) {
  std::size_t size = 0;
  for (const Bytes& datagram : datagrams) {
    size += datagram.size();
  }
  return size;
}

template <typename Record, typename Decode>
std::vector<Record> decodeDump(const std::vector<Bytes>& datagrams, Decode decode) {
  std::vector<Record> records;
  for (const Bytes& datagram : datagrams) {
    const platform::DumpProgress progress = decode(datagram, kSeq, records);
    if (!progress || *progress == platform::DumpState::kDone) {
      break;
    }
  }
  return records;
}

void BM_DecodeLinkDump(benchmark::State& state) {
  // Built once outside the timed loop, so only decoding is measured, not fixture building.
  const std::vector<Bytes> datagrams = linkDump(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<platform::LinkRecord> links =
        decodeDump<platform::LinkRecord>(datagrams, platform::decodeLinkDatagram);
    benchmark::DoNotOptimize(links.data());
  }
  // The range is given as N so the O(N) fit over 1, 100 and 1,000 interfaces has its x values.
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalSize(datagrams)));
  // Reports how many datagrams the dump was cut into, e.g. one for a single interface.
  state.counters["datagrams"] = static_cast<double>(datagrams.size());
}
// Runs at 1, 100 and 1,000 interfaces and fits the times to a linear curve.
BENCHMARK(BM_DecodeLinkDump)->Arg(1)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

void BM_DecodeAddrDump(benchmark::State& state) {
  const std::vector<Bytes> datagrams = addrDump(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<platform::AddrRecord> addrs =
        decodeDump<platform::AddrRecord>(datagrams, platform::decodeAddrDatagram);
    benchmark::DoNotOptimize(addrs.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalSize(datagrams)));
  state.counters["datagrams"] = static_cast<double>(datagrams.size());
}
BENCHMARK(BM_DecodeAddrDump)->Arg(1)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

// Everything a reply does in user space besides the system calls: decode the
// link dump, the address dump and the link dump again (the order of the
// service), then make the hardware address list, the IPv4 text and the reply.
void BM_ReplyUserSpace(benchmark::State& state) {
  // Both dumps are built once. The loop below decodes the link dump twice per pass, as the service
  // does.
  const std::vector<Bytes> links = linkDump(static_cast<int>(state.range(0)));
  const std::vector<Bytes> addrs = addrDump(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const std::vector<platform::LinkRecord> first =
        decodeDump<platform::LinkRecord>(links, platform::decodeLinkDatagram);
    const std::vector<std::string> macAddrs = host_identity::macAddrsFromLinks(first);
    const std::vector<platform::AddrRecord> addrRecords =
        decodeDump<platform::AddrRecord>(addrs, platform::decodeAddrDatagram);
    const std::vector<platform::LinkRecord> second =
        decodeDump<platform::LinkRecord>(links, platform::decodeLinkDatagram);
    const std::string ipText = host_identity::localIpFromAddrs(second, addrRecords);
    // Only the first hardware address is used. When the list is empty, an empty view is passed
    // instead of calling front() on an empty vector.
    std::string reply =
        protocol::buildReply(macAddrs.empty() ? std::string_view{} : macAddrs.front(), ipText);
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplyUserSpace)->Arg(1)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
