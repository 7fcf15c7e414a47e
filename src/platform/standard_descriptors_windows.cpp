// Standard handles on Windows: a process may be started without one (a GUI
// parent, a service, a handle closed by the caller), and GetStdHandle then
// gives no handle. Each missing one becomes the NUL device, opened for
// reading only as on Linux, so that a write to a stream that was missing
// still fails and the program can say that its output went nowhere. Sockets
// are not numbered like descriptors here, so none can take a standard
// stream's place; the point is that every standard handle is one that a
// write can be tried on.

#include "platform/standard_descriptors.h"
#include "platform/windows_system.h"

namespace platform {

void ensureStandardDescriptors() {
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      continue;
    }
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (nul == INVALID_HANDLE_VALUE) {
      return;  // gives up quietly, as on Linux
    }
    if (SetStdHandle(which, nul) == 0) {
      CloseHandle(nul);
    }
  }
}

}  // namespace platform
