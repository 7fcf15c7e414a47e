// Fuzz target: the service's log line for a received datagram. The input is a
// presence byte (bit 0: the sender is known), the sender's fields as the
// socket layer fills them (a kind byte, odd for IPv6, 16 address bytes, a
// 4-byte scope, a 16-byte zone name and an 8-byte port; zeros past the
// input's end) and then the payload, of any length. The line must be '<', the
// sender's text ("<nil>" when unknown), "> ", the payload cut at 1024 bytes
// and a line feed, written within the documented room.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "platform/socket_address.h"
#include "service/log_line.h"

namespace {

using fuzz::require;

constexpr std::size_t kMaxPayloadShown = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::optional<platform::SocketAddress> sender;
  if ((data[0] & 1) != 0) {
    sender = fuzz::socketAddressFrom(data + 1, size - 1);
  }
  const std::size_t payloadStart = std::min(size, 1 + fuzz::kSocketAddressFields);
  const auto payload = std::as_bytes(std::span(data + payloadStart, size - payloadStart));

  // Exactly the documented room, on the heap, so that writing past it is caught.
  const auto room = std::make_unique<char[]>(service::kMaxLogLine);
  const std::size_t length = service::formatLogLine(
      std::span<char, service::kMaxLogLine>(room.get(), service::kMaxLogLine), sender, payload);
  require(length <= service::kMaxLogLine, "the line fits its room");

  std::string expected = "<";
  expected.append(sender ? platform::socketAddressText(*sender) : std::string("<nil>"));
  expected.append("> ");
  expected.append(reinterpret_cast<const char*>(payload.data()),
                  std::min(payload.size(), kMaxPayloadShown));
  expected.push_back('\n');
  require(std::string_view(room.get(), length) == expected,
          "the line is '<', the sender, \"> \", the payload cut at 1024 bytes, a line feed");
  return 0;
}
