#include "service/reply_sender.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "host_identity/host_identity.h"
#include "platform/console.h"
#include "platform/udp.h"
#include "platform/wait.h"
#include "protocol/discovery.h"

namespace service {
namespace {

// Port 9982 of the requester's IP address. The zone of a link-local IPv6
// requester is kept: the system cannot send to such an address without it.
platform::SocketAddress replyAddressFor(const platform::SocketAddress& remoteAddr) {
  platform::SocketAddress reply{remoteAddr.ip, protocol::kReplyPort};
  if (!platform::isV6LinkLocal(reply.ip)) {
    reply.ip.scopeId = 0;
    reply.ip.zoneName = {};
  }
  return reply;
}

}  // namespace

std::vector<std::string> getMacAddrsPrintingFailure() {
  host_identity::MacAddrList macAddrs = host_identity::readMacAddrs();
  if (!macAddrs) {
    platform::writeStdout(macAddrs.error());
    return {};
  }
  return std::move(*macAddrs);
}

void sendDiscoveryReply(const platform::SocketAddress& remoteAddr) {
  // The whole pause is slept even when a stop signal interrupts it.
  platform::sleepFully(kReplyPause);
  const auto dialed = platform::dialUdp(replyAddressFor(remoteAddr));
  if (!dialed) {
    platform::writeStdout("error during dialUDP: " + platform::failureText(dialed.error()));
    return;
  }
  const std::vector<std::string> macAddrs = getMacAddrsPrintingFailure();
  const std::string ipText = host_identity::getLocalIp();
  const std::string_view mac = macAddrs.empty() ? std::string_view{} : macAddrs.front();
  const auto written = platform::writeDatagram(*dialed, protocol::buildReply(mac, ipText));
  if (!written) {
    platform::writeStdout("error during write: " + platform::failureText(written.error()));
  }
}

}  // namespace service
