#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/stop_signals.h"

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

// What writeStdoutUnlessStopped did in a child, as its exit status.
enum : int { kWhole = 10, kAbandoned = 11, kFailedWith = 100 /* + errno */ };

// Where the child's standard output goes.
enum class Target { pipeWithRoom, fullPipe, devFull, readOnlyDevNull };

struct StdoutCase {
  const char* name;
  Target target;
  bool stopFirst;  // the stop is requested before the call
  bool stopLater;  // SIGTERM comes while the call waits
  int status;      // the child's
  std::string_view message = "line\n";
};

// Runs writeStdoutUnlessStopped(c.message) in a child whose standard output
// is c.target; returns its exit status (-1 when it did not end within 5 s)
// and, for a pipe, what the pipe holds past the bytes that filled it.
std::pair<int, std::string> writeInChild(const StdoutCase& c) {
  int fds[2] = {-1, -1};
  int target = -1;
  std::size_t filled = 0;
  if (c.target == Target::pipeWithRoom || c.target == Target::fullPipe) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return {-2, ""};
    }
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    target = fds[1];
    if (c.target == Target::fullPipe) {
      ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
      const std::string page(4096, 'f');
      for (ssize_t n; (n = ::write(fds[1], page.data(), page.size())) > 0;) {
        filled += static_cast<std::size_t>(n);
      }
      ::fcntl(fds[1], F_SETFL, 0);  // blocking again, as a shell's pipe is
    }
  } else {
    target = ::open(c.target == Target::devFull ? "/dev/full" : "/dev/null",
                    (c.target == Target::devFull ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(target, STDOUT_FILENO) < 0) {
      ::_exit(1);
    }
    catchStopSignals();
    if (c.stopFirst) {
      ::raise(SIGTERM);
    }
    const auto written = writeStdoutUnlessStopped(c.message);
    ::_exit(!written                     ? kFailedWith + written.error()
            : *written == Written::whole ? kWhole
                                         : kAbandoned);
  }
  ::close(target);
  fds[1] = -1;
  if (c.stopLater) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
  }
  int status = -1;
  for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    status = -1;
  } else {
    status = WIFEXITED(status) ? WEXITSTATUS(status) : -3;
  }
  std::string held;
  if (fds[0] >= 0) {
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      held.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    held.erase(0, filled);
  }
  return {status, held};
}

// The writer for output that must not be lost unnoticed and must not keep a
// stopping program waiting: what a pipe takes is written, also once a stop
// is requested; a wait for room ends at a stop; a failure is the errno.
TEST(WriteStdoutUnlessStopped, WritesWhatCanBeWrittenAndGivesUpOnAStop) {
  const std::string large(20000, 'x');  // more than the pipe holds at once
  const StdoutCase cases[] = {
      {"a pipe with room", Target::pipeWithRoom, false, false, kWhole},
      {"a pipe with room, stop requested", Target::pipeWithRoom, true, false, kWhole},
      {"a full pipe, stop requested", Target::fullPipe, true, false, kAbandoned},
      {"a full pipe, stop while waiting", Target::fullPipe, false, true, kAbandoned, large},
      {"a full disk", Target::devFull, false, false, kFailedWith + ENOSPC},
      {"a closed stream's stand-in", Target::readOnlyDevNull, false, false, kFailedWith + EBADF},
  };
  for (const StdoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, held] = writeInChild(c);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(held, c.status == kWhole ? std::string(c.message) : "");
  }
}

}  // namespace
}  // namespace platform
