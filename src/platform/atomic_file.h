#pragma once

// Replacing a file whole, so that a reader that opens it at any moment finds
// either the old contents or the new, never a part: the new contents go to a
// temporary file in the same folder (".<name>.<process id>.<n>.tmp", so that
// a reader that picks files by their extension, such as "*.json", passes it
// by), are flushed to the disk, and the temporary file is renamed over the
// file. Never prints, never retries a failed step.

#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// The step of a replacement that failed.
enum class FileStep {
  create,   // the temporary file could not be made in the folder
  write,    // writing, flushing or closing it
  replace,  // renaming it over the file
};

struct FileFailure {
  FileStep step = FileStep::create;
  int error = 0;  // errno
};

// Writes `contents` to a new temporary file beside `path` and renames it to
// `path`. The new file gets the mode 0666 less the process's umask (a
// service reading it under another user, such as a monitoring server, can
// read it), replacing whatever `path` named: a symbolic link is itself
// replaced, not the file it points to. On a failure the temporary file is
// removed and `path` is left as it was. After the rename the folder is
// flushed too where the system allows it, so the new name survives a power
// loss; that last step's failure is not reported (the file is in place).
// On Windows the rename fails while another program holds the file open
// without sharing its deletion.
base::Result<void, FileFailure> replaceFile(const std::string& path, std::string_view contents);

// "cannot write <path>: <why>", one line without a line feed:
//   cannot write out/devices.json: cannot create a temporary file in out: permission denied
//   cannot write devices.json: no space left on device
//   cannot write devices.json: cannot replace it: is a directory
std::string fileFailureText(std::string_view path, const FileFailure& failure);

// The name of the temporary file for `path` made by process `processId` at
// its `attempt`th try: "out/.devices.json.4711.0.tmp".
std::string temporaryFileName(std::string_view path, unsigned long processId, int attempt);

// The folder of `path`: up to its last separator ("/", on Windows "\" too),
// "/" for a file in the root, "." for a bare name.
std::string_view folderOf(std::string_view path);

}  // namespace platform
