#pragma once

// What a run tells on standard error besides its failures, and its exit
// status.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "discover/asking/network.h"
#include "discover/asking/targets.h"
#include "platform/port_holder.h"
#include "platform/socket_address.h"
#include "platform/udp.h"

namespace discover {

// At most this many rounds are added when the last one lost datagrams.
inline constexpr std::uint32_t kMaxExtraRounds = 2;

// Exit statuses beyond 0 (a device answered).
inline constexpr int kNoDevice = 1;
inline constexpr int kCommandLineError = 2;
inline constexpr int kIncomplete = 3;
// The list, or an event line of a watch, could not be written.
inline constexpr int kOutputFailed = 4;

struct RunFacts {
  std::chrono::milliseconds timeout{};
  std::uint32_t rounds = 1;          // rounds made
  std::uint64_t lastRoundDrops = 0;  // datagrams the system dropped in the last round
  std::uint64_t unexpected = 0;      // datagrams that could not be answers
  std::uint64_t devicesNotKept = 0;  // answers from new senders past the limits
  std::uint64_t malformedNotKept = 0;
  std::size_t devices = 0;    // senders listed with a well-formed answer
  std::size_t malformed = 0;  // senders listed with a malformed answer
  platform::ReceiveBuffer buffer;
  std::optional<std::int64_t> bufferLimit;  // net.core.rmem_max
  bool interrupted = false;                 // SIGINT or SIGTERM ended the run early
};

// Whether devices may be missing from the list: the system dropped datagrams
// in the last round, answers were not kept, or the run was interrupted.
bool incomplete(const RunFacts& facts);

// The line for a round in which the system dropped datagrams.
std::string roundDropMessage(std::uint32_t round, std::uint64_t drops,
                             const platform::ReceiveBuffer& buffer, bool askingAgain);

// The lines written after the list: what was left out and why, what was lost
// and what to do about it, or that nobody answered.
std::string closingMessages(const RunFacts& facts);

// 3 when incomplete, else 0 when a device answered, else 1.
int exitStatus(const RunFacts& facts);

// "discover: no answer from 192.0.2.99", one line for each host named (a
// network of one address) that no answer came from, in the order named and
// each once, so that a short list names what is missing. `answered` holds
// the senders of every answer kept, well-formed or not. An address that
// stands for many hosts is no host: a multicast address, 255.255.255.255 or
// a broadcast address of one of the `interfaces` (answers come from the
// devices' own addresses).
std::string silentHostMessages(std::span<const Network> named,
                               std::span<const platform::IpAddress> answered,
                               std::span<const Interface> interfaces);

// What follows "address already in use" for a port that is taken: ", held
// by discover (pid 4242)", several joined by " and ", or ", held by a
// process of user 1000" when only the socket's owner can be seen; empty
// when nothing was found.
std::string portHolderText(const platform::PortHolders& holders);

}  // namespace discover
