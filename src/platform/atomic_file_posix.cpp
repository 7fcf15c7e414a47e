// Replacing a file whole on Linux: open(O_EXCL), write, fsync, rename.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"

namespace platform {
namespace {

// Temporary names tried before giving up: a leftover of the same name (a
// process of the same id that was killed meanwhile) is passed by.
constexpr int kTemporaryNames = 100;

base::Result<void, int> writeWhole(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return base::Failed{errno};
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Flushes the folder, so that the rename is on the disk. Some file systems
// refuse to flush a folder; the file is in place all the same.
void flushFolder(std::string_view path) {
  const FileDescriptor folder(
      ::open(std::string(folderOf(path)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) {
    ::fsync(folder.get());
  }
}

}  // namespace

base::Result<void, FileFailure> replaceFile(const std::string& path, std::string_view contents) {
  std::string temporary;
  FileDescriptor file;
  for (int attempt = 0; attempt < kTemporaryNames && !file.valid(); ++attempt) {
    temporary = temporaryFileName(path, static_cast<unsigned long>(::getpid()), attempt);
    file = FileDescriptor(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file.valid() && errno != EEXIST) {
      return base::Failed{FileFailure{FileStep::create, errno}};
    }
  }
  if (!file.valid()) {
    return base::Failed{FileFailure{FileStep::create, EEXIST}};
  }
  const auto fail = [&temporary](FileStep step, int error) {
    ::unlink(temporary.c_str());
    return base::Failed{FileFailure{step, error}};
  };
  if (const auto written = writeWhole(file.get(), contents); !written) {
    return fail(FileStep::write, written.error());
  }
  if (::fsync(file.get()) != 0) {
    return fail(FileStep::write, errno);
  }
  if (::close(file.release()) != 0) {
    return fail(FileStep::write, errno);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return fail(FileStep::replace, errno);
  }
  flushFolder(path);
  return {};
}

}  // namespace platform
