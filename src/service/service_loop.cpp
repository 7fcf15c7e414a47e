#include "service/service_loop.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/udp.h"
#include "protocol/discovery.h"
#include "service/batch.h"
#include "service/reply_sender.h"

namespace service {

std::int64_t listerPort = protocol::kServicePort;

namespace {

// Everything one batch needs, set up once, so that receiving and logging
// allocate nothing.
struct BatchStorage {
  platform::DatagramBatch datagrams{platform::kMaxBatch, kReceiveBufferSize};
  std::array<Arrival, platform::kMaxBatch> arrivals;
  std::array<char, platform::kMaxFailureText> failure;
  std::array<char, kMaxBatchOutput> out;
  std::array<Step, platform::kMaxBatch + 1> steps;
};

// Receives what is queued (waiting for the first datagram only) and describes
// it as arrivals: the datagrams, or the one failed receive.
std::span<const Arrival> receiveBatch(const platform::Listener& listener, BatchStorage& batch) {
  const auto received = batch.datagrams.receiveWaitingForOne(listener);
  if (!received) {
    // Rare, and the one place the loop allocates: the failure's text.
    const std::string text = platform::failureText(received.error());
    const std::size_t length = std::min(text.size(), batch.failure.size());
    std::copy_n(text.data(), length, batch.failure.data());
    batch.arrivals[0] = Arrival{{}, std::nullopt, {batch.failure.data(), length}};
    return std::span(batch.arrivals).first(1);
  }
  for (std::size_t i = 0; i < *received; ++i) {
    batch.arrivals[i] =
        Arrival{batch.datagrams.bytes(i), batch.datagrams.from(i), {}, batch.datagrams.arrival(i)};
  }
  return std::span(batch.arrivals).first(*received);
}

std::chrono::nanoseconds monotonicNow() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

}  // namespace

void serve() {
  // Started before the socket exists, so that every datagram arrives after
  // it: the age of a request is believed only for the time the watch has run.
  ClockWatch clocks = startClockWatch(std::chrono::system_clock::now(), monotonicNow());
  const auto opened = platform::listenUdp(listerPort);
  if (!opened) {
    platform::writeStdout(platform::failureText(opened.error()) + "\n");
    return;
  }
  const platform::Listener& listener = *opened;
  platform::writeStdout("Broadcast listen port : <" + platform::socketAddressText(listener.local) +
                        "> \n");

  // Up to 64 queued datagrams at a time, their lines written with one write;
  // a request's reply runs after the lines up to its own and before the rest.
  // A request that has waited too long in the queue is only logged.
  // The age of a request is looked at again just before its reply: writing
  // the lines before it may have blocked.
  auto batch = std::make_unique<BatchStorage>();
  const auto readClocks = [&clocks] {
    return lookAtClocks(clocks, std::chrono::system_clock::now(), monotonicNow());
  };
  const BatchEffects effects{
      .write = [](std::string_view lines) { platform::writeStdout(lines); },
      .clocks = readClocks,
      .reply = [](const platform::SocketAddress& requester) { sendDiscoveryReply(requester); },
  };
  for (;;) {
    std::span<const Arrival> arrivals = receiveBatch(listener, *batch);
    runBatch(planBatch(arrivals, readClocks(), batch->out, batch->steps), batch->out, effects);
  }
}

}  // namespace service
