/*
 * Composes the messages a run writes on standard error and picks its exit status, from a RunFacts
 * record or from the named hosts and the senders that answered. closingMessages and exitStatus
 * both rest on the conditions of incomplete. exitStatus gives kIncomplete exactly when
 * closingMessages says the list is or may be incomplete. silentHostMessages matches senders by
 * address bytes, length and scope ID.
 */
#include "discover/views/summary.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

#include "discover/hearing/answer_book.h"
#include "discover/hearing/request_log.h"
#include "text/escape.h"

namespace discover {
namespace {

std::string line(const std::string& text) {
  return "discover: " + text + "\n";
}

// Whether the system gave less than asked because of net.core.rmem_max.
bool cappedByLimit(const platform::ReceiveBuffer& buffer) {
  // A grant below twice the asked size counts as capped: asked 1000000 and granted 425984 is
  // capped, granted 2000000 is not. A forced buffer never counts as capped.
  return !buffer.forced && buffer.granted < 2 * buffer.asked;
}

std::string datagrams(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " datagram" : " datagrams");
}

}  // namespace

bool incomplete(const RunFacts& facts) {
  // Each of these three keeps a run from counting as complete even when devices were listed.
  return facts.lastRoundDrops > 0 || facts.devicesNotKept > 0 || facts.interrupted;
}

std::string roundDropMessage(std::uint32_t round, std::uint64_t drops,
                             const platform::ReceiveBuffer& buffer, bool askingAgain) {
  return line("round " + std::to_string(round) + ": the kernel dropped " + datagrams(drops) +
              ", the receive buffer (" + std::to_string(buffer.granted) + " bytes) was full" +
              (askingAgain ? "; asking again" : ""));
}

std::string closingMessages(const RunFacts& facts) {
  std::string text;
  if (facts.unexpected > 0) {
    text += line("unexpected answers left out: " + std::to_string(facts.unexpected) +
                 " (sooner than " + std::to_string(kEarliestAnswer.count()) +
                 " ms after a request to their sender, or with none)");
  }
  if (facts.malformedNotKept > 0) {
    text += line("malformed answers not listed: " + std::to_string(facts.malformedNotKept) +
                 " (more than " + std::to_string(kMaxMalformedSenders) + " senders)");
  }
  if (facts.devicesNotKept > 0) {
    text += line("answers not kept: " + std::to_string(facts.devicesNotKept) + " (more than " +
                 std::to_string(kMaxDevices) + " senders or " + std::to_string(kMaxDeviceText) +
                 " bytes); the list is incomplete");
  }
  if (facts.lastRoundDrops > 0) {
    std::string remedy;
    if (cappedByLimit(facts.buffer)) {
      // The current limit is named only when it could be read; without it the line still gives the
      // target size.
      remedy = "raise net.core.rmem_max" +
               (facts.bufferLimit ? " (now " + std::to_string(*facts.bufferLimit) + ")" : "") +
               " to " + std::to_string(facts.buffer.asked) + " or run as root";
    } else {
      remedy = "ask for a larger receive buffer with -buffer";
    }
    text += line("the list may be incomplete: the kernel dropped " +
                 datagrams(facts.lastRoundDrops) + " in the last round; " + remedy);
  }
  if (facts.interrupted) {
    text += line("interrupted: the list may be incomplete");
  } else if (facts.lastRoundDrops == 0 && facts.devices == 0 && facts.devicesNotKept == 0) {
    // For example, 2 rounds of 1000 ms give " in 2 rounds of 1000 ms", while one round gives "
    // within 1000 ms".
    const std::string within = facts.rounds > 1
                                   ? " in " + std::to_string(facts.rounds) + " rounds of " +
                                         std::to_string(facts.timeout.count()) + " ms"
                                   : " within " + std::to_string(facts.timeout.count()) + " ms";
    // Answers that were all malformed change the wording to "no well-formed answer".
    text += line((facts.malformed == 0 ? "no answer" : "no well-formed answer") + within);
  }
  return text;
}

int exitStatus(const RunFacts& facts) {
  if (incomplete(facts)) {
    // Incompleteness wins over devices found: a run that listed devices but dropped datagrams in
    // its last round exits with kIncomplete, not 0.
    return kIncomplete;
  }
  return facts.devices > 0 ? 0 : kNoDevice;
}

namespace {

bool standsForMany(const platform::IpAddress& address,
                   std::span<const platform::IpAddress> broadcasts) {
  const bool multicast =
      address.isV4() ? (address.bytes[0] & 0xf0) == 0xe0 : address.bytes[0] == 0xff;
  const bool limited = address == platform::ipv4Address(255, 255, 255, 255);
  return multicast || limited ||
         std::find(broadcasts.begin(), broadcasts.end(), address) != broadcasts.end();
}

}  // namespace

std::string silentHostMessages(std::span<const Network> named,
                               std::span<const platform::IpAddress> answered,
                               std::span<const Interface> interfaces) {
  std::vector<InterfaceAddress> ipv4;
  for (const Interface& interface : interfaces) {
    ipv4.insert(ipv4.end(), interface.ipv4.begin(), interface.ipv4.end());
  }
  // Broadcast addresses come from the IPv4 addresses of every interface given.
  const std::vector<platform::IpAddress> broadcasts = broadcastAddresses(ipv4);
  // The zone's name is how the address is shown; the scope is what tells
  // two links apart.
  using Key = std::tuple<std::uint8_t, std::array<std::uint8_t, 16>, std::uint32_t>;
  // Two equal addresses on different links differ in scopeId and so are kept apart.
  const auto keyOf = [](const platform::IpAddress& a) { return Key{a.length, a.bytes, a.scopeId}; };
  std::vector<Key> heard;
  heard.reserve(answered.size());
  for (const platform::IpAddress& sender : answered) {
    heard.push_back(keyOf(sender));
  }
  // Sorted so that each named host is found with a binary search, and so that the insert below
  // keeps the order.
  std::sort(heard.begin(), heard.end());
  std::string text;
  for (const Network& host : named) {
    // Only networks of one address are hosts: a /32 for IPv4 or a /128 for IPv6. Wider networks
    // and addresses that stand for many hosts are skipped.
    if (host.prefix != (host.base.isV4() ? 32 : 128) || standsForMany(host.base, broadcasts)) {
      continue;
    }
    const Key key = keyOf(host.base);
    const auto at = std::lower_bound(heard.begin(), heard.end(), key);
    if (at != heard.end() && *at == key) {
      continue;
    }
    // Told once: a host named twice is then taken as heard.
    heard.insert(at, key);
    text += "discover: no answer from " + platform::ipText(host.base) + "\n";
  }
  return text;
}

std::string portHolderText(const platform::PortHolders& holders) {
  std::string text;
  for (const platform::PortProcess& process : holders.processes) {
    // The first process gets ", held by " and each later one " and ".
    text += text.empty() ? ", held by " : " and ";
    // A command name is the process's own choice: shown so that no byte of
    // it can act on a terminal.
    text += text::escapeBytes(process.name) + " (pid " + std::to_string(process.pid) + ")";
  }
  // The uid is only a fallback: it is used when no process was found.
  if (text.empty() && holders.uid) {
    text = ", held by a process of user " + std::to_string(*holders.uid);
  }
  return text;
}

}  // namespace discover
