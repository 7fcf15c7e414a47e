// The text of a failed socket operation, the same on every system.

#include "platform/errno_text.h"
#include "platform/udp.h"

namespace platform {

std::string failureText(const SocketFailure& failure) {
  std::string text(failure.operation);
  text += " udp";
  if (failure.local) {
    text += ' ';
    text += socketAddressText(*failure.local);
  }
  if (failure.remote) {
    text += failure.local ? "->" : " ";
    text += socketAddressText(*failure.remote);
  }
  text += ": ";
  text += failure.step;
  text += ": ";
  text += errnoText(failure.error);
  return text;
}

}  // namespace platform
