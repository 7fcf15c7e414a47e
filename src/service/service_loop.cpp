#include "service/service_loop.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/console.h"
#include "platform/udp.h"
#include "protocol/discovery.h"
#include "service/reply_sender.h"

namespace service {

std::int64_t listerPort = protocol::kServicePort;

std::size_t formatLogLine(std::span<char, kMaxLogLine> out,
                          const std::optional<platform::SocketAddress>& sender,
                          std::span<const std::byte> data) {
  char* end = out.data();
  *end++ = '<';
  if (sender) {
    end += platform::writeSocketAddressText(out.subspan<1, platform::kMaxSocketAddressText>(),
                                            *sender);
  } else {
    end = std::copy_n("<nil>", 5, end);
  }
  *end++ = '>';
  *end++ = ' ';
  const std::size_t length = std::min(data.size(), kReceiveBufferSize);
  end = std::copy_n(reinterpret_cast<const char*>(data.data()), length, end);
  *end++ = '\n';
  return static_cast<std::size_t>(end - out.data());
}

void serve() {
  const auto opened = platform::listenUdp(listerPort);
  if (!opened) {
    platform::writeStdout(platform::failureText(opened.error()) + "\n");
    return;
  }
  const platform::Listener& listener = *opened;
  platform::writeStdout("Broadcast listen port : <" + platform::socketAddressText(listener.local) +
                        "> \n");

  for (;;) {
    std::array<std::byte, kReceiveBufferSize> data;
    const auto received = platform::receiveDatagram(listener, data);
    // A failed receive is logged like a datagram from nobody with no bytes.
    std::optional<platform::SocketAddress> from;
    std::span<const std::byte> bytes;
    if (received) {
      from = received->from;
      bytes = std::span<const std::byte>(data.data(), received->length);
    } else {
      platform::writeStdout("error during read: " + platform::failureText(received.error()));
    }
    char line[kMaxLogLine];
    platform::writeStdout({line, formatLogLine(line, from, bytes)});
    if (from && protocol::isRequest(bytes)) {
      sendDiscoveryReply(*from);
    }
  }
}

}  // namespace service
