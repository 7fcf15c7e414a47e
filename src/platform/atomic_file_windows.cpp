// Replacing a file whole on Windows: the C runtime's _open(_O_EXCL), _write
// and _commit (which flushes to the disk), then MoveFileEx with
// MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH, which replaces the
// file in one step and returns once the move is on the disk.

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "platform/atomic_file.h"
#include "platform/windows_system.h"

namespace platform {
namespace {

constexpr int kTemporaryNames = 100;

// The errno of a failed MoveFileEx, for the messages errno_text has.
int errnoOfMove(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EIO;
  }
}

}  // namespace

base::Result<void, FileFailure> replaceFile(const std::string& path, std::string_view contents) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryNames && fd < 0; ++attempt) {
    temporary = temporaryFileName(path, static_cast<unsigned long>(::_getpid()), attempt);
    fd = ::_open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno != EEXIST) {
      return base::Failed{FileFailure{FileStep::create, errno}};
    }
  }
  if (fd < 0) {
    return base::Failed{FileFailure{FileStep::create, EEXIST}};
  }
  const auto fail = [&temporary](FileStep step, int error) {
    ::_unlink(temporary.c_str());
    return base::Failed{FileFailure{step, error}};
  };
  while (!contents.empty()) {
    const unsigned int piece =
        contents.size() > INT_MAX ? INT_MAX : static_cast<unsigned int>(contents.size());
    const int written = ::_write(fd, contents.data(), piece);
    if (written < 0) {
      const int error = errno;
      ::_close(fd);
      return fail(FileStep::write, error);
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::_commit(fd) != 0) {
    const int error = errno;
    ::_close(fd);
    return fail(FileStep::write, error);
  }
  if (::_close(fd) != 0) {
    return fail(FileStep::write, errno);
  }
  if (!::MoveFileExA(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(FileStep::replace, errnoOfMove(::GetLastError()));
  }
  return {};
}

}  // namespace platform
