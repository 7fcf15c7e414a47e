/*
 * Creates and deletes named network namespaces with the ip tool and runs work inside one of them.
 * A counter shared by all Netns objects keeps names apart within one process. ip, ipOutput and
 * ipBatch all prefix "ip -n name" and go through output(). A batch is written to a temporary file
 * that TempPath removes after ip has read it.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/files.h"

namespace support {

Netns::Netns(Loopback loopback) {
  static std::atomic<int> counter{0};
  name_ = "ddtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  output({"ip", "netns", "add", name_});
  // A constructor that throws gets no destructor call, so a failed loopback step must delete the
  // namespace itself before rethrowing.
  try {
    if (loopback == Loopback::up) {
      ip({"link", "set", "lo", "up"});
    }
  } catch (...) {
    run({"ip", "netns", "del", name_});
    throw;
  }
}

Netns::~Netns() {
  run({"ip", "netns", "del", name_});
}

void Netns::ip(const std::vector<std::string>& args) const {
  ipOutput(args);
}

std::string Netns::ipOutput(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"ip", "-n", name_};
  argv.insert(argv.end(), args.begin(), args.end());
  return output(argv);
}

void Netns::ipBatch(const std::string& commands) const {
  const TempPath batch("ddtest-ip-batch");
  std::ofstream(batch.path(), std::ios::binary) << commands;
  ip({"-batch", batch.path()});
}

platform::FileDescriptor Netns::open() const {
  return platform::FileDescriptor(::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
}

bool inNamespace(const Netns& ns, const std::function<void()>& work) {
  bool entered = false;
  // setns() moves only the calling thread.
  std::thread worker([&] {
    const platform::FileDescriptor fd = ns.open();
    // Only the worker writes entered, and it is read after join(), so no lock is needed.
    entered = fd.valid() && ::setns(fd.get(), CLONE_NEWNET) == 0;
    if (entered) {
      work();
    }
  });
  worker.join();
  return entered;
}

}  // namespace support
