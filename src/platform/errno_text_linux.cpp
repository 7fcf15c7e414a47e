// The error numbers of Linux that other systems' C libraries do not define,
// with their standard messages (the rest are in errno_text.cpp).

#include <cerrno>

#include "platform/errno_messages.h"

namespace platform {
namespace {

// Numbers Linux defines beyond the common set in errno_text.cpp, with the same lower-case message
// style so they read naturally after a prefix such as "bind: ". errnoMessage scans this table only
// after the common one, so an entry here for a number that table already lists would never be
// returned. Each text must stay non-empty, because errnoMessage's callers treat an empty view as
// no message.
constexpr ErrnoMessage kLinuxMessages[] = {
    {ENOTBLK, "block device required"},
    {ECHRNG, "channel number out of range"},
    {EL2NSYNC, "level 2 not synchronized"},
    {EL3HLT, "level 3 halted"},
    {EL3RST, "level 3 reset"},
    {ELNRNG, "link number out of range"},
    {EUNATCH, "protocol driver not attached"},
    {ENOCSI, "no CSI structure available"},
    {EL2HLT, "level 2 halted"},
    {EBADE, "invalid exchange"},
    {EBADR, "invalid request descriptor"},
    {EXFULL, "exchange full"},
    {ENOANO, "no anode"},
    {EBADRQC, "invalid request code"},
    {EBADSLT, "invalid slot"},
    {EBFONT, "bad font file format"},
    {ENONET, "machine is not on the network"},
    {ENOPKG, "package not installed"},
    {EREMOTE, "object is remote"},
    {EADV, "advertise error"},
    {ESRMNT, "srmount error"},
    {ECOMM, "communication error on send"},
    {EMULTIHOP, "multihop attempted"},
    {EDOTDOT, "RFS specific error"},
    {ENOTUNIQ, "name not unique on network"},
    {EBADFD, "file descriptor in bad state"},
    {EREMCHG, "remote address changed"},
    {ELIBACC, "can not access a needed shared library"},
    {ELIBBAD, "accessing a corrupted shared library"},
    {ELIBSCN, ".lib section in a.out corrupted"},
    {ELIBMAX, "attempting to link in too many shared libraries"},
    {ELIBEXEC, "cannot exec a shared library directly"},
    {ERESTART, "interrupted system call should be restarted"},
    {ESTRPIPE, "streams pipe error"},
    {EUSERS, "too many users"},
    {ESOCKTNOSUPPORT, "socket type not supported"},
    {EPFNOSUPPORT, "protocol family not supported"},
    {ESHUTDOWN, "cannot send after transport endpoint shutdown"},
    {ETOOMANYREFS, "too many references: cannot splice"},
    {EHOSTDOWN, "host is down"},
    {ESTALE, "stale file handle"},
    {EUCLEAN, "structure needs cleaning"},
    {ENOTNAM, "not a XENIX named type file"},
    {ENAVAIL, "no XENIX semaphores available"},
    {EISNAM, "is a named type file"},
    {EREMOTEIO, "remote I/O error"},
    {EDQUOT, "disk quota exceeded"},
    {ENOMEDIUM, "no medium found"},
    {EMEDIUMTYPE, "wrong medium type"},
    {ENOKEY, "required key not available"},
    {EKEYEXPIRED, "key has expired"},
    {EKEYREVOKED, "key has been revoked"},
    {EKEYREJECTED, "key was rejected by service"},
    {ERFKILL, "operation not possible due to RF-kill"},
    {EHWPOISON, "memory page has hardware error"},
};

}  // namespace

// Returns a span over the whole constexpr array; the array has static storage, so the span and the
// text pointers in it stay valid for the life of the program, and the call can be repeated at no
// cost. Entries are found by linear scan, so their order has no effect on which text a number gets
// unless a number repeats.
std::span<const ErrnoMessage> systemErrnoMessages() {
  return kLinuxMessages;
}

}  // namespace platform
