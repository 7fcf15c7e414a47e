#include "e2e/discover_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace e2e {

std::string discoverExecutable() {
  const char* value = std::getenv("DISCOVER_BIN");
  return value && *value ? value : DISCOVER_DEFAULT_BIN;
}

DiscoverClient::DiscoverClient(const Netns& ns, const std::vector<std::string>& args) {
  std::vector<std::string> argv = launcher();
  argv.push_back(discoverExecutable());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cArgv;
  for (std::string& arg : argv) {
    cArgv.push_back(arg.data());
  }
  cArgv.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    throw std::runtime_error("pipe");
  }
  const int nsFd = ::open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
  pid_ = ::fork();
  if (pid_ == 0) {
    if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) {
      ::_exit(126);
    }
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::execvp(cArgv[0], cArgv.data());
    ::_exit(127);
  }
  if (nsFd >= 0) {
    ::close(nsFd);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  if (pid_ < 0) {
    throw std::runtime_error("fork");
  }
}

DiscoverClient::~DiscoverClient() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ::close(outFd_);
  ::close(errFd_);
}

std::optional<int> DiscoverClient::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Both pipes reach end of file when the process (and anything that
  // inherited them) has gone.
  bool outOpen = true;
  bool errOpen = true;
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fds[2] = {{outOpen ? outFd_ : -1, POLLIN, 0}, {errOpen ? errFd_ : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
      } else {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  // Closed pipes mean the end is near; open ones that it has not come.
  const auto reapBy = Clock::now() + (outOpen || errOpen ? 0s : 2s);
  do {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      ::usleep(10'000);
    }
  } while (!status_ && Clock::now() < reapBy);
  return status_;
}

}  // namespace e2e
