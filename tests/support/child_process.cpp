#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/netns.h"

namespace support {
namespace {

using namespace std::chrono_literals;
using platform::FileDescriptor;

// How long the pipes are read after the program has ended: they close as soon
// as nothing that inherited them is left.
constexpr auto kReadAfterExit = 2s;

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

Pipe makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// A null-terminated array of pointers into `words`, which must outlive it.
std::vector<char*> pointersTo(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (const std::string& word : words) {
    pointers.push_back(const_cast<char*>(word.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

// This process's environment with `entries` (NAME=value) added, each
// replacing a variable of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& entries) {
  std::vector<std::string> environment;
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view existing = *variable;
    const bool replaced =
        std::any_of(entries.begin(), entries.end(),
                    [&](const std::string& entry) { return nameOf(entry) == nameOf(existing); });
    if (!replaced) {
      environment.emplace_back(existing);
    }
  }
  environment.insert(environment.end(), entries.begin(), entries.end());
  return environment;
}

// Where `program` is: itself when it names a path, else the first executable
// file of that name in PATH; itself when there is none, so that exec fails.
std::string pathOf(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (program.find('/') != std::string::npos || path == nullptr) {
    return program;
  }
  for (std::string_view rest = path; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const std::string candidate =
        (directory.empty() ? std::string(".") : std::string(directory)) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return program;
}

// What the child needs between fork and exec, all of it made before fork:
// the child of a threaded process may only make async-signal-safe calls, so
// it must not allocate.
struct Start {
  const char* program;
  char* const* argv;
  char* const* envp;
  pid_t parent;
  int netns;  // -1: stay in the parent's namespace
  int stdoutTarget;
  int stderrTarget;
  bool ownProcessGroup;
  const int* closed;
  std::size_t closedCount;
  bool brokenPipeIgnored;
};

[[noreturn]] void becomeProgram(const Start& start) {
  if (start.ownProcessGroup) {
    ::setpgid(0, 0);
  }
  // Killed with the test process, should that die before its destructors run.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != start.parent) {
    ::_exit(126);
  }
  if (start.netns >= 0 && ::setns(start.netns, CLONE_NEWNET) != 0) {
    ::_exit(126);
  }
  // What the test runner ignores is not the program's starting state.
  ::signal(SIGPIPE, start.brokenPipeIgnored ? SIG_IGN : SIG_DFL);
  if (::dup2(start.stdoutTarget, STDOUT_FILENO) < 0 ||
      ::dup2(start.stderrTarget, STDERR_FILENO) < 0) {
    ::_exit(126);
  }
  for (std::size_t i = 0; i < start.closedCount; ++i) {
    ::close(start.closed[i]);
  }
  ::execve(start.program, start.argv, start.envp);
  ::_exit(127);
}

// The words of `argv` separated by spaces, for messages.
std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv) {
    text += (text.empty() ? "" : " ") + arg;
  }
  return text;
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options)
    : ownProcessGroup_(options.ownProcessGroup) {
  if (options.argv.empty()) {
    throw std::invalid_argument("no program to start");
  }
  FileDescriptor stdoutFile;
  if (!options.stdoutPath.empty()) {
    stdoutFile = FileDescriptor(
        ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!stdoutFile.valid()) {
      throw std::runtime_error("cannot open " + options.stdoutPath + ": " + std::strerror(errno));
    }
  }
  FileDescriptor netns;
  if (options.netns != nullptr) {
    netns = options.netns->open();
    if (!netns.valid()) {
      throw std::runtime_error("cannot open network namespace " + options.netns->name() + ": " +
                               std::strerror(errno));
    }
  }
  Pipe out = makePipe();
  Pipe err = makePipe();
  if (options.nonBlockingStdout && ::fcntl(out.write.get(), F_SETFL, O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("fcntl: ") + std::strerror(errno));
  }
  const std::vector<std::string> environment = environmentWith(options.environment);
  const std::vector<char*> argv = pointersTo(options.argv);
  const std::vector<char*> envp = pointersTo(environment);
  const std::string program = pathOf(options.argv.front());
  const Start start{.program = program.c_str(),
                    .argv = argv.data(),
                    .envp = envp.data(),
                    .parent = ::getpid(),
                    .netns = netns.valid() ? netns.get() : -1,
                    .stdoutTarget = stdoutFile.valid() ? stdoutFile.get() : out.write.get(),
                    .stderrTarget = err.write.get(),
                    .ownProcessGroup = ownProcessGroup_,
                    .closed = options.closedDescriptors.data(),
                    .closedCount = options.closedDescriptors.size(),
                    .brokenPipeIgnored = options.brokenPipeIgnored};

  pid_ = ::fork();
  if (pid_ == 0) {
    becomeProgram(start);
  }
  if (pid_ < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (ownProcessGroup_) {
    // Also here, so that the group exists before the constructor returns.
    ::setpgid(pid_, pid_);
  }
  // The writing ends, the file and the namespace close when this returns;
  // with a file for standard output there is nothing to read from the pipe.
  if (!stdoutFile.valid()) {
    outPipe_ = std::move(out.read);
  }
  errPipe_ = std::move(err.read);
}

ChildProcess::~ChildProcess() {
  if (!killed_) {
    kill(0ms);
  }
}

void ChildProcess::reap(bool block) {
  if (status_ || pid_ <= 0) {
    return;
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid_, &status, block ? 0 : WNOHANG, &usage) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    peakResidentKiB_ = usage.ru_maxrss;
  }
}

void ChildProcess::kill(std::chrono::milliseconds settle) {
  // The whole group even when its leader has ended: a wrapper such as strace
  // can leave its tracee behind.
  if (ownProcessGroup_) {
    ::kill(-pid_, SIGKILL);
  } else if (!status_) {
    ::kill(pid_, SIGKILL);
  }
  killed_ = true;
  reap(true);
  drain(settle);
}

void ChildProcess::closeStdoutReader() {
  outPipe_.reset();
}

bool ChildProcess::pump(Clock::time_point deadline) {
  if (!outPipe_.valid() && !errPipe_.valid()) {
    return false;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // poll() passes over the entry of a closed pipe (-1).
  pollfd fds[2] = {{outPipe_.get(), POLLIN, 0}, {errPipe_.get(), POLLIN, 0}};
  if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
    return false;
  }
  FileDescriptor* pipes[2] = {&outPipe_, &errPipe_};
  std::string* texts[2] = {&out_, &err_};
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) {
      continue;
    }
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      texts[i]->append(buffer, static_cast<std::size_t>(n));
    } else {
      pipes[i]->reset();
    }
  }
  return true;
}

bool ChildProcess::waitForStdout(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (out_.find(text) == std::string::npos) {
    if (!pump(deadline)) {
      return out_.find(text) != std::string::npos;
    }
  }
  return true;
}

bool ChildProcess::waitForStdoutLength(std::size_t length, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (out_.size() < length) {
    if (!pump(deadline)) {
      return out_.size() >= length;
    }
  }
  return true;
}

void ChildProcess::drain(std::chrono::milliseconds settle) {
  const auto deadline = Clock::now() + settle;
  while (pump(deadline)) {
  }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (reap(false); !status_ && Clock::now() < deadline; reap(false)) {
    // Reading keeps the program from blocking on a full pipe meanwhile.
    const auto slice = std::min(deadline, Clock::now() + 20ms);
    if (!pump(slice)) {
      std::this_thread::sleep_until(slice);
    }
  }
  if (status_) {
    drain(kReadAfterExit);
  }
  return status_;
}

int run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  try {
    ChildProcess child(ChildOptions{.argv = argv});
    return child.waitForExit(timeout).value_or(-1);
  } catch (const std::exception&) {
    return -1;
  }
}

std::string output(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ChildProcess child(ChildOptions{.argv = argv});
  const std::optional<int> status = child.waitForExit(timeout);
  if (status != 0) {
    throw std::runtime_error(
        "command failed (" +
        (status ? "exit status " + std::to_string(*status) : std::string("did not end in time")) +
        "): " + joined(argv) + (child.err().empty() ? "" : "\n" + child.err()));
  }
  return child.out();
}

}  // namespace support
