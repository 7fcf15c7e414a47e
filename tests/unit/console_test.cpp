#include "platform/console.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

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

}  // namespace
}  // namespace platform
