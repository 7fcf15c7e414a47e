/*
 * Runs the receive loop. It opens a UDP listener on listerPort, writes one "<sender> bytes\n" line
 * to standard output for each datagram, and replies when the datagram is a request from a known
 * sender. The reply runs inline, so the next receive waits out its pause.
 */
#include "service/listener.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/console.h"
#include "platform/udp.h"
#include "protocol/discovery.h"
#include "service/discovery.h"

namespace service {

// main may overwrite this before serve reads it.
std::int64_t listerPort = protocol::kServicePort;

std::size_t formatLogLine(char* out, const std::optional<platform::SocketAddress>& sender,
                          std::span<const std::byte> data) {
  char* end = out;
  *end++ = '<';
  if (sender) {
    end += platform::writeSocketAddressText(end, *sender);
  } else {
    // Five characters are copied, so the literal's terminating null is left out.
    end = std::copy_n("<nil>", 5, end);
  }
  *end++ = '>';
  *end++ = ' ';
  // Capping at the buffer size keeps the line within kMaxLogLine: '<', the sender text, "> ", the
  // data and '\n' add at most 4 characters to the sender text and data.
  std::size_t length = std::min(data.size(), kReceiveBufferSize);
  end = std::copy_n(reinterpret_cast<const char*>(data.data()), length, end);
  *end++ = '\n';
  return static_cast<std::size_t>(end - out);
}

void serve() {
  platform::ListenResult opened = platform::listenUdp(listerPort);
  if (!opened.listener) {
    platform::writeStdout(platform::failureText(*opened.failure) + "\n");
    return;
  }
  const platform::Listener& listener = *opened.listener;
  platform::writeStdout("Broadcast listen port : <" + platform::socketAddressText(listener.local) +
                        "> \n");

  for (;;) {
    std::array<std::byte, kReceiveBufferSize> data;
    platform::Received received = platform::receiveDatagram(listener, data);
    if (received.failure) {
      platform::writeStdout("error during read: " + platform::failureText(*received.failure));
    }
    std::span<const std::byte> bytes(data.data(), received.length);
    char line[kMaxLogLine];
    platform::writeStdout({line, formatLogLine(line, received.from, bytes)});
    // A datagram without a sender address is logged but never answered.
    if (received.from && protocol::isRequest(bytes)) {
      sendDiscoveryReply(*received.from);
    }
  }
}

}  // namespace service
