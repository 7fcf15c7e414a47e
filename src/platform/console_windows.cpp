// Console output on Windows. Standard output and error may be a console, a
// file or a pipe: to a console the UTF-8 text is written as UTF-16
// (WriteConsoleW), so that any console code page shows it; to anything else
// the UTF-8 bytes go as they are (WriteFile), as on Linux. Each message is
// written whole, the rest after a short write; errors drop the rest of the
// message, as on Linux.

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

void writeToConsole(HANDLE handle, std::string_view message) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), nullptr, 0);
  if (size <= 0) {
    return;
  }
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), wide.data(),
                      size);
  const wchar_t* at = wide.data();
  DWORD left = static_cast<DWORD>(wide.size());
  while (left > 0) {
    DWORD written = 0;
    if (WriteConsoleW(handle, at, left, &written, nullptr) == 0 || written == 0) {
      return;
    }
    at += written;
    left -= written;
  }
}

void writeToHandle(HANDLE handle, std::string_view message) {
  if (isConsole(handle)) {
    writeToConsole(handle, message);
    return;
  }
  while (!message.empty()) {
    DWORD written = 0;
    if (WriteFile(handle, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) ==
            0 ||
        written == 0) {
      return;
    }
    message.remove_prefix(written);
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
  // Windows has no SIGPIPE: a write to a pipe whose reader has gone fails
  // (ERROR_NO_DATA), and writeStdoutUnlessStopped reports it as EPIPE.
}

namespace {

// A failed write's system error as the errno the client's texts know.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

}  // namespace

base::Result<Written, int> writeStdoutUnlessStopped(std::string_view message) {
  // Windows cannot wait for room in a pipe without writing, so the message is
  // written whole with blocking writes, also after a stop request: a reader
  // that stops reading holds the program until it reads again or goes away.
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    return base::Failed{EBADF};
  }
  if (isConsole(handle)) {
    writeToConsole(handle, message);
    return Written::whole;
  }
  while (!message.empty()) {
    DWORD written = 0;
    if (WriteFile(handle, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) ==
        0) {
      return base::Failed{errnoOf(GetLastError())};
    }
    if (written == 0) {
      return base::Failed{EIO};
    }
    message.remove_prefix(written);
  }
  return Written::whole;
}

bool stderrIsTerminal() {
  return isConsole(GetStdHandle(STD_ERROR_HANDLE));
}

}  // namespace platform
