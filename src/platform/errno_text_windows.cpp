// Error numbers on Windows: the one message only mingw-w64's errno.h needs
// beside the shared ones (errno_text.cpp), and Winsock's errors turned into
// those numbers (windows::errnoOfWinsock), so that a failure reads alike on
// both systems.

#include <cerrno>

#include "platform/errno_messages.h"
#include "platform/windows_system.h"

namespace platform {
namespace {

// mingw-w64 gives EWOULDBLOCK a number of its own (on Linux it is EAGAIN).
constexpr ErrnoMessage kWindowsMessages[] = {
    {EWOULDBLOCK, "resource temporarily unavailable"},
};

}  // namespace

std::span<const ErrnoMessage> systemErrnoMessages() {
  return kWindowsMessages;
}

namespace windows {

int errnoOfWinsock(int error) {
  switch (error) {
    case WSAEINTR:
      return EINTR;
    case WSAEBADF:
    case WSAENOTSOCK:
      return EBADF;
    case WSAEACCES:
      return EACCES;
    case WSAEFAULT:
      return EFAULT;
    case WSAEINVAL:
      return EINVAL;
    case WSAEMFILE:
      return EMFILE;
    case WSAEWOULDBLOCK:
      return EAGAIN;
    case WSAEMSGSIZE:
      return EMSGSIZE;
    case WSAENOPROTOOPT:
      return ENOPROTOOPT;
    case WSAEPROTONOSUPPORT:
      return EPROTONOSUPPORT;
    case WSAEOPNOTSUPP:
      return EOPNOTSUPP;
    case WSAEAFNOSUPPORT:
      return EAFNOSUPPORT;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAENETDOWN:
      return ENETDOWN;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAENETRESET:
      return ENETRESET;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAENOBUFS:
      return ENOBUFS;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAEHOSTDOWN:
      return EHOSTUNREACH;
    default:
      return EIO;
  }
}

}  // namespace windows
}  // namespace platform
