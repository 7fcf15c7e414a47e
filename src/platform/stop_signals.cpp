#include "platform/stop_signals.h"

#include <signal.h>

namespace platform {
namespace {

volatile sig_atomic_t stopSignal = 0;

void noteStop(int signal) {
  stopSignal = signal;
}

}  // namespace

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: waits return with EINTR
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() {
  return stopSignal != 0;
}

}  // namespace platform
