#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

#ifdef _WIN32
// On Windows the descriptors owned are Winsock sockets, closed by closesocket
// (udp_windows.cpp).
void closeSocketDescriptor(int fd);
#endif

// Owns a descriptor and closes it when it goes out of scope.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) {
#ifdef _WIN32
      closeSocketDescriptor(fd_);
#else
      ::close(fd_);
#endif
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace platform
