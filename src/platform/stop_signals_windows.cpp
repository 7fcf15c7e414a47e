// Stop requests on Windows: Ctrl-C, Ctrl-Break and the closing of the console
// window (SetConsoleCtrlHandler) do what SIGINT and SIGTERM do on Linux. The
// handler runs on a thread of its own: it sets the flag and an event that
// sleepUnlessStopped waits on. For a closing console the system ends the
// process once the handler returns, so the handler waits (at most the few
// seconds the system allows) for the program to reach its end.

#include <atomic>
#include <cstdlib>

#include "platform/stop_signals.h"
#include "platform/windows_system.h"

namespace platform {
namespace {

std::atomic<bool> stopFlag{false};
HANDLE stopEvent = nullptr;

// How long a closing console waits for the program to print what it has.
constexpr DWORD kCloseGrace = 4000;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      stopFlag = true;
      SetEvent(stopEvent);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stopFlag = true;
      SetEvent(stopEvent);
      Sleep(kCloseGrace);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void catchStopSignals() {
  if (stopEvent == nullptr) {
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() {
  return stopFlag.load();
}

void forgetStopRequests() {
  stopFlag = false;
  if (stopEvent != nullptr) {
    ResetEvent(stopEvent);
  }
}

void sleepUnlessStopped(std::chrono::nanoseconds duration) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + duration;
  for (Clock::time_point now = Clock::now(); now < until && !stopRequested(); now = Clock::now()) {
    const auto slice = std::chrono::ceil<std::chrono::milliseconds>(
        std::min<std::chrono::nanoseconds>(until - now, kStopCheckInterval));
    if (stopEvent != nullptr) {
      WaitForSingleObject(stopEvent, static_cast<DWORD>(slice.count()));
    } else {
      Sleep(static_cast<DWORD>(slice.count()));
    }
  }
}

}  // namespace platform
