/*
 * Formats the same log line as listener.cpp, but into a span of fixed size kMaxLogLine. The sender
 * text is given a subspan of exactly kMaxSocketAddressText characters starting just after '<'.
 */
#include "service/log_line.h"

#include <algorithm>

namespace service {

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
  // The cap keeps the line within kMaxLogLine, since the fixed characters add only 4.
  const std::size_t length = std::min(data.size(), kReceiveBufferSize);
  end = std::copy_n(reinterpret_cast<const char*>(data.data()), length, end);
  *end++ = '\n';
  return static_cast<std::size_t>(end - out.data());
}

}  // namespace service
