#pragma once

// Files that tests read or leave behind.

#include <string>

namespace support {

// The whole content of the file at `path`; empty when it cannot be read.
std::string readFile(const std::string& path);

// A file name under /tmp, unique to this process, that is removed again when
// it goes out of scope. The file itself is made by whoever writes to it.
class TempPath {
 public:
  explicit TempPath(const std::string& stem);
  ~TempPath();
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace support
