// Closes the console of a program as Windows does when its window is closed,
// for scripts/wine-test: starts the program (its standard handles this
// program's), waits until the file SIGNAL exists (at most 60 s; the script
// makes it when the program has done what it should before the close), then
// delivers CTRL_CLOSE_EVENT to it the way the system does, a thread started in the
// program at kernel32's CtrlRoutine with the event as its argument (which
// calls the program's console control handlers in turn). Waits at most 30 s
// for the program to end and prints its exit code.
//
// Usage: console_close.exe SIGNAL PROGRAM [ARGUMENT...]
// Status: 0 when the program ended, 1 when it did not, 2 when it could not be
// started or reached.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The program's command line, each argument quoted (none holds a quote here).
std::string commandLine(int argc, char** argv) {
  std::string line;
  for (int i = 2; i < argc; ++i) {
    if (!line.empty()) {
      line += ' ';
    }
    line += '"';
    line += argv[i];
    line += '"';
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_close.exe SIGNAL PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  std::string line = commandLine(argc, argv);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "console_close: cannot start %s: error %lu\n", line.c_str(),
                 GetLastError());
    return 2;
  }
  for (int waited = 0; GetFileAttributesA(argv[1]) == INVALID_FILE_ATTRIBUTES; waited += 50) {
    if (waited >= 60000 || WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
      std::fprintf(stderr, "console_close: no %s, or the program ended before the close\n",
                   argv[1]);
      TerminateProcess(process.hProcess, 2);
      return 2;
    }
  }

  // Through void*: GetProcAddress gives every function one type.
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine")));
  if (routine == nullptr) {
    std::fprintf(stderr, "console_close: kernel32 has no CtrlRoutine\n");
    TerminateProcess(process.hProcess, 2);
    return 2;
  }
  HANDLE thread = CreateRemoteThread(process.hProcess, nullptr, 0, routine,
                                     reinterpret_cast<void*>(CTRL_CLOSE_EVENT), 0, nullptr);
  if (thread == nullptr) {
    std::fprintf(stderr, "console_close: cannot start CtrlRoutine in the program: error %lu\n",
                 GetLastError());
    TerminateProcess(process.hProcess, 2);
    return 2;
  }
  const ULONGLONG closed = GetTickCount64();
  CloseHandle(thread);
  if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "console_close: the program did not end within 30 s\n");
    TerminateProcess(process.hProcess, 2);
    return 1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  std::fprintf(stderr, "console_close: the program ended %llu ms after the close, status %lu\n",
               static_cast<unsigned long long>(GetTickCount64() - closed), code);
  return 0;
}
