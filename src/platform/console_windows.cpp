// Console output on Windows. Standard output and error may be a console, a
// file or a pipe: to a console the UTF-8 text is written as UTF-16
// (WriteConsoleW), so that any console code page shows it; to anything else
// the UTF-8 bytes go as they are (WriteFile), as on Linux. Each message is
// written whole, the rest after a short write; errors drop the rest of the
// message, as on Linux.
//
// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails
// (ERROR_NO_DATA, ERROR_BROKEN_PIPE), and writeStdoutUnlessStopped gives it
// as EPIPE, so a program that checks its writes ends on it with its own
// status. Nor can a WriteFile that waits for a reader be interrupted by a
// stop request: that write ends only once the reader takes the bytes or goes
// away.

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/console.h"
#include "platform/windows_system.h"

namespace platform {
namespace {

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// A written == 0 without an error: nothing taken, nothing said.
constexpr DWORD kNoProgress = ERROR_WRITE_FAULT;

// Each writer below gives 0 when the whole message was written, else the
// system's error (GetLastError) of the write that failed.
DWORD writeToConsole(HANDLE handle, std::string_view message) {
  if (message.empty()) {
    return 0;
  }
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), nullptr, 0);
  if (size <= 0) {
    return GetLastError();
  }
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), wide.data(),
                      size);
  const wchar_t* at = wide.data();
  DWORD left = static_cast<DWORD>(wide.size());
  while (left > 0) {
    DWORD written = 0;
    if (WriteConsoleW(handle, at, left, &written, nullptr) == 0) {
      return GetLastError();
    }
    if (written == 0) {
      return kNoProgress;
    }
    at += written;
    left -= written;
  }
  return 0;
}

DWORD writeToHandle(HANDLE handle, std::string_view message) {
  if (isConsole(handle)) {
    return writeToConsole(handle, message);
  }
  while (!message.empty()) {
    // WriteFile takes a DWORD count: a larger message goes in pieces.
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(message.size(), 1u << 30));
    DWORD written = 0;
    if (WriteFile(handle, message.data(), piece, &written, nullptr) == 0) {
      return GetLastError();
    }
    if (written == 0) {
      return kNoProgress;
    }
    message.remove_prefix(written);
  }
  return 0;
}

// The errno-style number (as errno_text knows them) of a failed write.
int errnoOfWrite(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:  // a handle opened for reading only (NUL)
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

HANDLE handleOf(int fd) {
  switch (fd) {
    case 1:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2:
      return GetStdHandle(STD_ERROR_HANDLE);
    default:
      return INVALID_HANDLE_VALUE;
  }
}

}  // namespace

void writeAll(int fd, std::string_view message) {
  const HANDLE handle = handleOf(fd);
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
    writeToHandle(handle, message);
  }
}

void writeStdout(std::string_view message) {
  writeAll(1, message);
}

void writeStderr(std::string_view message) {
  writeAll(2, message);
}

void endOnBrokenPipe() {
  // Nothing to set up: there is no SIGPIPE to restore. A broken pipe is a
  // failed write (EPIPE from writeStdoutUnlessStopped), which the caller
  // ends on; writeAll drops the rest of the message as it does for any error.
}

base::Result<Written, int> writeStdoutUnlessStopped(std::string_view message) {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    return base::Failed{EBADF};
  }
  // The write is never given up for a stop (see above): it ends whole or
  // failed.
  if (const DWORD error = writeToHandle(handle, message); error != 0) {
    return base::Failed{errnoOfWrite(error)};
  }
  return Written::whole;
}

bool stderrIsTerminal() {
  return isConsole(GetStdHandle(STD_ERROR_HANDLE));
}

}  // namespace platform
