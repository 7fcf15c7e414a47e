#pragma once

// Network namespaces that tests create for themselves, and work done inside
// one of them. Names carry the process id, so that tests running at the same
// time on one machine never meet.

#include <functional>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"

namespace support {

enum class Loopback { up, down };

// A fresh network namespace with its loopback up (unless asked otherwise),
// deleted again (with every interface inside it) when the object goes out of
// scope. Throws when the namespace cannot be created.
class Netns {
 public:
  explicit Netns(Loopback loopback = Loopback::up);
  ~Netns();
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;

  const std::string& name() const { return name_; }
  // Runs `ip -n <name> <args...>`; throws when it fails.
  void ip(const std::vector<std::string>& args) const;
  // Runs `commands`, one `ip` command a line, in one `ip -batch` run inside
  // the namespace; throws when any of them fails.
  void ipBatch(const std::string& commands) const;
  // What `ip -n <name> <args...>` prints on standard output.
  std::string ipOutput(const std::vector<std::string>& args) const;
  // A descriptor of the namespace, for setns(); invalid when it cannot be opened.
  platform::FileDescriptor open() const;

 private:
  std::string name_;
};

// Runs `work` on a thread of its own that has joined the namespace, and waits
// for it. Sockets made there stay in the namespace whichever thread uses them
// afterwards; the rest of the process stays where it is. Returns false, without
// running `work`, when the thread cannot join the namespace.
bool inNamespace(const Netns& ns, const std::function<void()>& work);

}  // namespace support
