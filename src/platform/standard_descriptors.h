#pragma once

namespace platform {

// Makes sure descriptors 0, 1 and 2 are open, by opening /dev/null on each
// one that is closed. Called first thing at start-up: a process started
// with a standard stream closed would otherwise hand that number to its
// first socket, and its log would go into the socket (to a requester, for a
// reply socket). /dev/null is opened for reading only, so that a write to a
// stream that was closed still fails (EBADF) as it would have, and a program
// that checks its writes can say that its output went nowhere. Gives up
// quietly when /dev/null cannot be opened.
void ensureStandardDescriptors();

}  // namespace platform
