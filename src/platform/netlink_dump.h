#pragma once

// Reading the kernel's link and address tables through route-netlink dumps.
// A reading opens its own socket in the calling thread's network namespace,
// dumps both tables and closes the socket; nothing is kept between readings.
// Failures are returned, never printed.
//
// A table that changes while it is dumped comes back marked interrupted
// (NLM_F_DUMP_INTR): entries may be missing or repeated. Such a reading is not
// used: both tables are read again from the start, after a short pause, up to
// kMaxReadings times in all. Tables that never hold still that long are a
// failure of their own, kTablesUnsettled, never a list that might be untrue.

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/netlink_decode.h"

namespace platform {

// A whole table in the kernel's order, or why it could not be read.
using LinkTable = base::Result<std::vector<LinkRecord>, NetlinkFailure>;
using AddrTable = base::Result<std::vector<AddrRecord>, NetlinkFailure>;

// Both tables from one reading, in which neither changed while it was dumped
// and every address is on a link of the link table. When the link table
// cannot be read, the address table is not read either and carries the same
// failure.
struct RouteTables {
  LinkTable links;
  AddrTable addrs;
};

// How often a reading is tried before the tables count as never holding still,
// and the pauses before the second and later tries: a burst of changes (an
// interface with its addresses coming up, a lease renewed) mostly passes
// within milliseconds, and a reading that meets one tries again a little
// later each time rather than at once. All tries of a reading take at most
// 31 ms of pauses plus twelve dumps.
inline constexpr int kMaxReadings = 6;
inline constexpr std::array<std::chrono::milliseconds, kMaxReadings - 1> kPausesBetweenReadings{
    std::chrono::milliseconds(1), std::chrono::milliseconds(2), std::chrono::milliseconds(4),
    std::chrono::milliseconds(8), std::chrono::milliseconds(16)};

// The failure of tables that changed during every try: the step of the
// request itself and EINTR, "route ip+net: netlinkrib: interrupted system call".
inline constexpr NetlinkFailure kTablesUnsettled{NetlinkStep::kRib, EINTR};

// What a reading needs from the kernel, so that tests can stand in for it.
struct NetlinkExchange {
  // Sends one dump request.
  std::function<base::Result<void, NetlinkFailure>(std::span<const std::byte> request)> send;
  // Receives the next datagram from the kernel into `buffer`, and gives its
  // length.
  std::function<base::Result<std::size_t, NetlinkFailure>(std::span<std::byte> buffer)> receive;
  // Waits between two tries.
  std::function<void(std::chrono::milliseconds)> pause;
};

// The largest datagram a reading takes. The kernel sizes dump datagrams to at
// most 32 KiB; a larger one is an error rather than something to read
// piecemeal.
inline constexpr std::size_t kMaxDumpDatagram = 64 * 1024;

// Reads the link table (RTM_GETLINK of all interfaces), then the address table
// (RTM_GETADDR of every family), from the kernel.
RouteTables readRouteTables();

// The same reading through `exchange`. Each dump request carries a sequence
// number of its own, counted up from 1 within the reading.
RouteTables readRouteTables(const NetlinkExchange& exchange);

}  // namespace platform
