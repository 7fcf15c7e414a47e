#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// A pipe write that a signal interrupts after part of the message has gone
// returns that part's length; the rest must still be written, in order.
TEST(WriteAll, ContinuesAfterShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  struct sigaction interrupt {};
  interrupt.sa_handler = [](int) {};
  interrupt.sa_flags = SA_RESTART;  // a write that has written nothing starts again
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);

  std::string message(256 * 1024, '\0');
  for (std::size_t i = 0; i < message.size(); ++i) {
    message[i] = static_cast<char>('a' + (i * 7919) % 26);
  }
  std::thread writer([&] {
    writeAll(fds[1], message);
    ::close(fds[1]);
  });
  std::string received;
  char buffer[1024];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(n));
    ::pthread_kill(writer.native_handle(), SIGUSR1);
  }
  writer.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(received.size(), message.size());
  EXPECT_TRUE(received == message);
}

// A pipe that holds one page, its writing end non-blocking as a parent may
// hand it over.
void openSmallNonBlockingPipe(int (&fds)[2]) {
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
}

// A non-blocking pipe that a slow reader keeps full: every message arrives
// whole and in order, though most writes meet a full pipe (EAGAIN).
TEST(WriteAll, WaitsOnAFullNonBlockingPipeAndGoesOnWhereItStopped) {
  int fds[2];
  ASSERT_NO_FATAL_FAILURE(openSmallNonBlockingPipe(fds));

  // Lines of 1 to 9,000 bytes, so that single lines and whole messages are
  // both larger and smaller than the pipe.
  std::vector<std::string> messages;
  std::string all;
  for (int i = 0; i < 40; ++i) {
    std::string message;
    for (int line = 0; line <= i % 3; ++line) {
      message +=
          std::to_string(i) + ":" + std::string(1 + (i * 2711 + line * 977) % 9000, 'x') + "\n";
    }
    messages.push_back(message);
    all += message;
  }
  std::thread writer([&] {
    for (const std::string& message : messages) {
      writeAll(fds[1], message);
    }
    ::close(fds[1]);
  });
  std::string received;
  char buffer[1500];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(received.size(), all.size());
  EXPECT_TRUE(received == all);
}

// A reader that goes away while the writer waits for room ends the wait: the
// write that follows fails with EPIPE (here, with SIGPIPE ignored; in the
// service the signal ends the process).
TEST(WriteAll, StopsWaitingWhenTheReaderGoes) {
  int fds[2];
  ASSERT_NO_FATAL_FAILURE(openSmallNonBlockingPipe(fds));
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);

  std::thread writer([&] { writeAll(fds[1], std::string(64 * 1024, 'w')); });
  char buffer[100];
  ASSERT_EQ(::read(fds[0], buffer, sizeof buffer), static_cast<ssize_t>(sizeof buffer));
  ::close(fds[0]);
  writer.join();  // hangs (and the test times out) should the wait not end
  const ssize_t after = ::write(fds[1], "x", 1);
  const int error = errno;
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(after, -1);
  EXPECT_EQ(error, EPIPE);
}

}  // namespace
}  // namespace platform
