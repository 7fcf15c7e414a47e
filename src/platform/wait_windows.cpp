// Waiting on Windows: select on the listener's socket, Sleep for a fixed time.

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/wait.h"
#include "platform/windows_system.h"

namespace platform {

base::Result<Readiness, SocketFailure> waitForDatagram(const Listener& listener,
                                                       std::chrono::milliseconds timeout) {
  // A negative timeout becomes 0, so select checks once and returns; a non-null zero timeval never
  // blocks.
  const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
  const SOCKET socket = windows::socketOf(listener.socket.get());
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  // Milliseconds are split into seconds and microseconds, e.g. 2500 gives {2, 500000}.
  timeval wait{static_cast<long>(milliseconds / 1000),
               static_cast<long>(milliseconds % 1000 * 1000)};
  // Winsock ignores the first argument of select, so 0 is passed.
  const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
  if (ready < 0) {
    return base::Failed{SocketFailure{"read", "select", windows::errnoOfWinsock(WSAGetLastError()),
                                      listener.local, std::nullopt}};
  }
  return ready == 0 ? Readiness::kTimedOut : Readiness::kReadable;
}

void sleepFully(std::chrono::nanoseconds duration) {
  // Rounds up so the sleep is never shorter than asked, e.g. 1 ns sleeps 1 ms. A zero or negative
  // duration skips Sleep.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  if (milliseconds > 0) {
    // The cap stays below INFINITE, because Sleep(INFINITE) would never return.
    Sleep(static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(milliseconds, INFINITE - 1)));
  }
}

}  // namespace platform
