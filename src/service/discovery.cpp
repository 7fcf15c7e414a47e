/*
 * Answers discovery datagrams. A request is recognized by an exact byte comparison. The reply
 * names the first hardware address and the local IP text, and it goes to kReplyPort of the
 * requester through a fresh UDP connection after a half-second pause. sendDiscoveryReply pauses,
 * dials, reads the host identity and writes, in that order; each failure is printed and the call
 * simply returns.
 */
#include "service/discovery.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "host_identity/host_identity.h"
#include "platform/console.h"
#include "platform/udp.h"

namespace service {
namespace {

// Half a second. This value goes into tv_nsec, which nanosleep refuses at one full second or more.
constexpr long kReplyPauseNanoseconds = 500'000'000;

// Sleeps the whole pause even when a stop signal interrupts it.
void pauseBeforeReply() {
  timespec remaining{0, kReplyPauseNanoseconds};
  // On interruption nanosleep stores the unslept remainder in remaining, so the next pass resumes
  // instead of restarting. Any error other than EINTR ends the wait early.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

// Port 9982 of the requester's IP address. The zone of a link-local IPv6
// requester is kept: the system cannot send to such an address without it.
platform::SocketAddress replyAddressFor(const platform::SocketAddress& remoteAddr) {
  platform::SocketAddress reply{remoteAddr.ip, kReplyPort};
  // Only a link-local IPv6 address keeps its scope. Other addresses lose it, so only the IP and
  // the port are used.
  if (!platform::isV6LinkLocal(reply.ip)) {
    reply.ip.scopeId = 0;
    reply.ip.zoneName = {};
  }
  return reply;
}

}  // namespace

bool isDiscoveryRequest(std::span<const std::byte> datagram) {
  // The size test comes first so memcmp never reads past a shorter datagram; the request bytes
  // followed by a newline are 14 bytes and are refused.
  return datagram.size() == kDiscoveryRequest.size() &&
         std::memcmp(datagram.data(), kDiscoveryRequest.data(), kDiscoveryRequest.size()) == 0;
}

std::string buildDiscoveryReply(const std::vector<std::string>& macAddrs, std::string_view ipText) {
  constexpr std::string_view kMacLabel = "zozoVud mac: ";
  constexpr std::string_view kIpLabel = ",  ip: ";
  constexpr std::string_view kEnd = "\r\n";
  std::string_view mac = macAddrs.empty() ? std::string_view{} : std::string_view{macAddrs.front()};
  std::string reply;
  // The exact final length is reserved, so the chained appends need a single allocation.
  reply.reserve(kMacLabel.size() + mac.size() + kIpLabel.size() + ipText.size() + kEnd.size());
  reply.append(kMacLabel).append(mac).append(kIpLabel).append(ipText).append(kEnd);
  return reply;
}

void sendDiscoveryReply(const platform::SocketAddress& remoteAddr) {
  pauseBeforeReply();
  platform::DialResult dialed = platform::dialUdp(replyAddressFor(remoteAddr));
  if (!dialed.connection) {
    platform::writeStdout("error during dialUDP: " + platform::failureText(*dialed.failure));
    return;
  }
  const platform::Connection& conn = *dialed.connection;
  // The addresses are read only after the dial succeeds, and again for each reply.
  std::vector<std::string> macAddrs = host_identity::getMacAddrs();
  std::string ipText = host_identity::getLocalIp();
  if (auto failure = platform::writeDatagram(conn, buildDiscoveryReply(macAddrs, ipText))) {
    platform::writeStdout("error during write: " + platform::failureText(*failure));
  }
}

}  // namespace service
