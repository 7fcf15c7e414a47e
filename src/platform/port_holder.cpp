/*
 * Finds the processes that hold a UDP port by joining the kernel's socket tables with each
 * process's open descriptors. udpPortHolders reads /proc/net/udp and /proc/net/udp6 through
 * readProcFile and keeps the sockets on the port with udpSocketsOnPort. It then walks the numeric
 * entries of /proc and asks holdsAny whether any descriptor link of that process names one of
 * those socket inodes. A matching process is named from its comm file, and the list is sorted by
 * pid at the end.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/port_holder.h"
#include "text/decimal.h"

namespace platform {
namespace {

// A small file of /proc whole, or empty when it cannot be read. Bounded:
// a socket table of a busy host is the largest, some 128 bytes a socket.
std::string readProcFile(const std::string& path) {
  // The size check runs before each read, so the text can pass this 64 MiB bound by less than one
  // chunk.
  constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return text;
  }
  std::array<char, 65536> chunk;
  while (text.size() < kMaxBytes) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    // A read error ends the loop just as end of file does, so a failed read returns whatever was
    // gathered, possibly only part of the file.
    if (got <= 0) {
      break;
    }
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// Whether a process has a descriptor on one of the socket inodes.
bool holdsAny(const std::string& fdDirectory, const std::vector<UdpSocketEntry>& sockets) {
  DIR* const fds = ::opendir(fdDirectory.c_str());
  if (fds == nullptr) {
    return false;  // gone, or another user's
  }
  bool holds = false;
  while (const dirent* entry = ::readdir(fds)) {
    std::array<char, 64> link;
    // readlinkat writes no NUL, so the returned size bounds the text; "." and ".." are not links,
    // fail here and are skipped.
    const ssize_t size = ::readlinkat(::dirfd(fds), entry->d_name, link.data(), link.size());
    if (size <= 0) {
      continue;
    }
    const auto inode = socketInodeOfLink({link.data(), static_cast<std::size_t>(size)});
    // The first descriptor whose inode matches any wanted socket ends the walk.
    if (inode && std::any_of(sockets.begin(), sockets.end(),
                             [&](const UdpSocketEntry& s) { return s.inode == *inode; })) {
      holds = true;
      break;
    }
  }
  ::closedir(fds);
  return holds;
}

}  // namespace

PortHolders udpPortHolders(std::uint16_t port) {
  PortHolders holders;
  std::vector<UdpSocketEntry> sockets = udpSocketsOnPort(readProcFile("/proc/net/udp"), port);
  const std::vector<UdpSocketEntry> v6 = udpSocketsOnPort(readProcFile("/proc/net/udp6"), port);
  sockets.insert(sockets.end(), v6.begin(), v6.end());
  if (sockets.empty()) {
    return holders;
  }
  // The uid comes from the first socket, IPv4 before IPv6, so it is known even when no process's
  // descriptors can be seen.
  holders.uid = sockets.front().uid;
  DIR* const processes = ::opendir("/proc");
  if (processes == nullptr) {
    return holders;
  }
  while (const dirent* entry = ::readdir(processes)) {
    const std::string_view name = entry->d_name;
    // Only pid-like entry names of 1 to INT32_MAX count; names such as "self" fail to read as
    // decimals and are skipped.
    const text::DecimalRead pid = text::readDecimal(name, {.min = 1, .max = INT32_MAX});
    if (!pid || !holdsAny("/proc/" + std::string(name) + "/fd", sockets)) {
      continue;
    }
    // An unreadable comm file gives an empty name; a readable one ends in a newline, which is
    // dropped.
    std::string command = readProcFile("/proc/" + std::string(name) + "/comm");
    if (command.ends_with('\n')) {
      command.pop_back();
    }
    holders.processes.push_back({static_cast<std::int64_t>(*pid), std::move(command)});
  }
  ::closedir(processes);
  // readdir gives no set order, so the result is sorted by pid here.
  std::sort(holders.processes.begin(), holders.processes.end(),
            [](const PortProcess& a, const PortProcess& b) { return a.pid < b.pid; });
  return holders;
}

}  // namespace platform
