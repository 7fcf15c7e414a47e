// The parts of replacing a file that are the same on every system: the names
// and the failure texts.

#include "platform/atomic_file.h"

#include "platform/errno_text.h"

namespace platform {
namespace {

#ifdef _WIN32
// On Windows either slash ends a folder name.
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif

}  // namespace

std::string_view folderOf(std::string_view path) {
  // For example, "out/devices.json" gives "out", "/x" gives "/", and "devices.json" gives ".".
  const std::size_t separator = path.find_last_of(kSeparators);
  if (separator == std::string_view::npos) {
    return ".";
  }
  // A separator at position 0 keeps the root "/" rather than returning an empty folder.
  return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

std::string temporaryFileName(std::string_view path, unsigned long processId, int attempt) {
  const std::size_t separator = path.find_last_of(kSeparators);
  // For example, "a/b.txt" with process 12 and attempt 3 gives "a/.b.txt.12.3.tmp".
  const std::size_t nameStart = separator == std::string_view::npos ? 0 : separator + 1;
  return std::string(path.substr(0, nameStart)) + "." + std::string(path.substr(nameStart)) + "." +
         std::to_string(processId) + "." + std::to_string(attempt) + ".tmp";
}

std::string fileFailureText(std::string_view path, const FileFailure& failure) {
  std::string text = "cannot write " + std::string(path) + ": ";
  switch (failure.step) {
    case FileStep::create:
      text += "cannot create a temporary file in " + std::string(folderOf(path)) + ": ";
      break;
    // A write failure needs no step text, so the errno text follows the path directly.
    case FileStep::write:
      break;
    case FileStep::replace:
      text += "cannot replace it: ";
      break;
  }
  return text + errnoText(failure.error);
}

}  // namespace platform
