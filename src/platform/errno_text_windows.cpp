// Error texts on Windows: the errno values of the C library (mingw-w64's
// errno.h, which adds the socket errors of POSIX) with the same messages as on
// Linux, so that a failure reads alike on both systems. The Windows side of
// the platform layer turns Winsock's errors into these numbers
// (windows::errnoOfWinsock).

#include <cerrno>

#include "platform/errno_text.h"
#include "platform/windows_system.h"

namespace platform {
namespace {

// A record of the same shape as the one in errno_messages.h, kept private to this file by its
// unnamed namespace; on Windows errnoMessage searches only this file's table.
struct ErrnoMessage {
  int number;
  const char* text;
};

// Only the numbers this C library defines, with the Linux texts; errnoMessage returns the first
// match, so if EWOULDBLOCK equals EAGAIN the EAGAIN entry is the one found, and both carry the
// same text.
constexpr ErrnoMessage kMessages[] = {
    {EPERM, "operation not permitted"},
    {ENOENT, "no such file or directory"},
    {EINTR, "interrupted system call"},
    {EIO, "input/output error"},
    {EBADF, "bad file descriptor"},
    {EAGAIN, "resource temporarily unavailable"},
    {ENOMEM, "cannot allocate memory"},
    {EACCES, "permission denied"},
    {EFAULT, "bad address"},
    {EINVAL, "invalid argument"},
    {EMFILE, "too many open files"},
    {ENOSPC, "no space left on device"},
    {EEXIST, "file exists"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {EROFS, "read-only file system"},
    {ENAMETOOLONG, "file name too long"},
    {EPIPE, "broken pipe"},
    {ENOTSOCK, "socket operation on non-socket"},
    {EDESTADDRREQ, "destination address required"},
    {EMSGSIZE, "message too long"},
    {EPROTOTYPE, "protocol wrong type for socket"},
    {ENOPROTOOPT, "protocol not available"},
    {EPROTONOSUPPORT, "protocol not supported"},
    {EOPNOTSUPP, "operation not supported"},
    {EAFNOSUPPORT, "address family not supported by protocol"},
    {EADDRINUSE, "address already in use"},
    {EADDRNOTAVAIL, "cannot assign requested address"},
    {ENETDOWN, "network is down"},
    {ENETUNREACH, "network is unreachable"},
    {ENETRESET, "network dropped connection on reset"},
    {ECONNABORTED, "software caused connection abort"},
    {ECONNRESET, "connection reset by peer"},
    {ENOBUFS, "no buffer space available"},
    {EISCONN, "transport endpoint is already connected"},
    {ENOTCONN, "transport endpoint is not connected"},
    {ETIMEDOUT, "connection timed out"},
    {ECONNREFUSED, "connection refused"},
    {EHOSTUNREACH, "no route to host"},
    {EALREADY, "operation already in progress"},
    {EINPROGRESS, "operation now in progress"},
    {EWOULDBLOCK, "resource temporarily unavailable"},
};

}  // namespace

// Linear scan of the one table; a number it lacks gives an empty view, which errnoText turns into
// "errno N".
std::string_view errnoMessage(int number) {
  for (const ErrnoMessage& message : kMessages) {
    if (message.number == number) {
      return message.text;
    }
  }
  return {};
}

// Same rule as on Linux: the message if there is one, else the number in decimal, so errnoText(-1)
// gives "errno -1".
std::string errnoText(int number) {
  const std::string_view message = errnoMessage(number);
  if (!message.empty()) {
    return std::string(message);
  }
  return "errno " + std::to_string(number);
}

namespace windows {

// Maps a Winsock error code to the errno value errnoText knows, so a socket failure gets the same
// text as on Linux; any code not listed becomes EIO, "input/output error".
int errnoOfWinsock(int error) {
  switch (error) {
    case WSAEINTR:
      return EINTR;
    // Two Winsock codes fold into one errno here, so a caller cannot tell them apart afterwards.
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
    // Reported as EAGAIN rather than EWOULDBLOCK, so a caller need only test EAGAIN.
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
    // A host that is down reads as "no route to host".
    case WSAEHOSTDOWN:
      return EHOSTUNREACH;
    default:
      return EIO;
  }
}

}  // namespace windows
}  // namespace platform
