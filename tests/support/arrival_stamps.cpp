/*
 * Opens a UDP socket on loopback with nanosecond receive stamps turned on, then sends itself one
 * byte at a time to see when the kernel stamps it. Each byte is read 100 ms after it was sent, so
 * a stamp that trails the read by at least 50 ms must have been taken at arrival, not at read.
 */
#include "support/arrival_stamps.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace support {

using namespace std::chrono_literals;

// A failed socket leaves fd_ invalid, so setsockopt in on() fails and on() returns false.
ArrivalStamps::ArrivalStamps() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

bool ArrivalStamps::on() {
  const int yes = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then gives that port, so sendto below reaches this
  // same socket.
  socklen_t length = sizeof local;
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_TIMESTAMPNS, &yes, sizeof yes) != 0 ||
      ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return false;
  }
  // 50 attempts of 100 ms each make the roughly 5 s the header promises.
  for (int attempt = 0; attempt < 50; ++attempt) {
    ::sendto(fd_.get(), "x", 1, 0, reinterpret_cast<sockaddr*>(&local), sizeof local);
    std::this_thread::sleep_for(100ms);
    char byte;
    iovec piece{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr header{};
    header.msg_iov = &piece;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const auto readAt = std::chrono::system_clock::now();
    // A lost byte or a missing stamp ends the check at once rather than trying again.
    if (::recvmsg(fd_.get(), &header, 0) != 1 || CMSG_FIRSTHDR(&header) == nullptr) {
      return false;
    }
    timespec stamp;
    std::memcpy(&stamp, CMSG_DATA(CMSG_FIRSTHDR(&header)), sizeof stamp);
    const auto stamped = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    // Sent at t and read at t+100 ms, an arrival stamp trails the read by about 100 ms and passes;
    // a stamp taken at read trails it by about 0 and fails.
    if (readAt - stamped >= 50ms) {
      return true;
    }
  }
  return false;
}

}  // namespace support
