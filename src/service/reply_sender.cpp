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

std::optional<ReplyTexts> replyTextsPrintingFailure(const host_identity::Identity& identity) {
  if (!identity.macAddrs) {
    platform::writeStdout(identity.macAddrs.error());
  }
  if (!identity.settled) {
    return std::nullopt;
  }
  ReplyTexts texts{.mac = {}, .localIp = identity.localIp};
  if (identity.macAddrs && !identity.macAddrs->empty()) {
    texts.mac = identity.macAddrs->front();
  }
  return texts;
}

void sendDiscoveryReply(const platform::SocketAddress& remoteAddr) {
  // The whole pause is slept even when a stop signal interrupts it.
  platform::sleepFully(kReplyPause);
  const auto dialed = platform::dialUdp(replyAddressFor(remoteAddr));
  if (!dialed) {
    platform::writeStdout("error during dialUDP: " + platform::failureText(dialed.error()));
    return;
  }
  const std::optional<ReplyTexts> texts = replyTextsPrintingFailure(host_identity::readIdentity());
  if (!texts) {
    return;
  }
  const auto written =
      platform::writeDatagram(*dialed, protocol::buildReply(texts->mac, texts->localIp));
  if (!written) {
    platform::writeStdout("error during write: " + platform::failureText(written.error()));
  }
}

}  // namespace service
