// Standard descriptors on Windows: sockets are handles of their own, never
// one of the numbers 0 to 2, so a closed standard stream cannot be taken by
// one; a write to a closed standard output fails (EBADF) as on Linux. Nothing
// to do.

#include "platform/standard_descriptors.h"

namespace platform {

void ensureStandardDescriptors() {}

}  // namespace platform
