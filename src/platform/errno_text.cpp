// Error texts alike on every system: the standard Linux messages, so that a
// failure reads the same wherever the program runs. The numbers both C
// libraries define (POSIX's, with its socket errors) are here; those only one
// system has are in its own file (systemErrnoMessages).

#include "platform/errno_text.h"

#include <cerrno>

#include "platform/errno_messages.h"

namespace platform {
namespace {

// The standard Linux messages, starting with a lower-case letter so that they
// read naturally after "bind: " in a failure text.
constexpr ErrnoMessage kMessages[] = {
    {EPERM, "operation not permitted"},
    {ENOENT, "no such file or directory"},
    {ESRCH, "no such process"},
    {EINTR, "interrupted system call"},
    {EIO, "input/output error"},
    {ENXIO, "no such device or address"},
    {E2BIG, "argument list too long"},
    {ENOEXEC, "exec format error"},
    {EBADF, "bad file descriptor"},
    {ECHILD, "no child processes"},
    {EAGAIN, "resource temporarily unavailable"},
    {ENOMEM, "cannot allocate memory"},
    {EACCES, "permission denied"},
    {EFAULT, "bad address"},
    {EBUSY, "device or resource busy"},
    {EEXIST, "file exists"},
    {EXDEV, "invalid cross-device link"},
    {ENODEV, "no such device"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {EINVAL, "invalid argument"},
    {ENFILE, "too many open files in system"},
    {EMFILE, "too many open files"},
    {ENOTTY, "inappropriate ioctl for device"},
    {ETXTBSY, "text file busy"},
    {EFBIG, "file too large"},
    {ENOSPC, "no space left on device"},
    {ESPIPE, "illegal seek"},
    {EROFS, "read-only file system"},
    {EMLINK, "too many links"},
    {EPIPE, "broken pipe"},
    {EDOM, "numerical argument out of domain"},
    {ERANGE, "numerical result out of range"},
    {EDEADLK, "resource deadlock avoided"},
    {ENAMETOOLONG, "file name too long"},
    {ENOLCK, "no locks available"},
    {ENOSYS, "function not implemented"},
    {ENOTEMPTY, "directory not empty"},
    {ELOOP, "too many levels of symbolic links"},
    {ENOMSG, "no message of desired type"},
    {EIDRM, "identifier removed"},
    {ENOSTR, "device not a stream"},
    {ENODATA, "no data available"},
    {ETIME, "timer expired"},
    {ENOSR, "out of streams resources"},
    {ENOLINK, "link has been severed"},
    {EPROTO, "protocol error"},
    {EBADMSG, "bad message"},
    {EOVERFLOW, "value too large for defined data type"},
    {EILSEQ, "invalid or incomplete multibyte or wide character"},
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
    {ECANCELED, "operation canceled"},
    {EOWNERDEAD, "owner died"},
    {ENOTRECOVERABLE, "state not recoverable"},
};

}  // namespace

// Scans the common table first and this system's table second, each linearly, returning the first
// text whose number matches; a number in both tables therefore gets the common text, and within
// one table an earlier entry shadows a later duplicate.
std::string_view errnoMessage(int number) {
  // kMessages holds only the numbers every supported C library defines; anything system-specific
  // is looked up in the second loop.
  for (const ErrnoMessage& message : kMessages) {
    if (message.number == number) {
      // The view refers to a string literal, which has static storage, so a caller may keep it as
      // long as it likes without copying.
      return message.text;
    }
  }
  // Reached only for numbers the common table lacks, such as ENOTBLK, which on Linux comes from
  // errno_text_linux.cpp.
  for (const ErrnoMessage& message : systemErrnoMessages()) {
    if (message.number == number) {
      return message.text;
    }
  }
  // An empty view means "no message"; that stays unambiguous only while every table text is
  // non-empty, as all of them are.
  return {};
}

// Unlike errnoMessage it never gives empty text, so a failure line always names its cause in some
// form: errnoText(EADDRINUSE) gives "address already in use" as an owned copy.
std::string errnoText(int number) {
  std::string_view message = errnoMessage(number);
  if (!message.empty()) {
    return std::string(message);
  }
  // A number no table lists falls back to its decimal form: since the errno macros are all
  // positive, errnoText(-1) finds nothing and gives "errno -1".
  return "errno " + std::to_string(number);
}

}  // namespace platform
