/*
 * Reads whole files as bytes and makes names under /tmp from a stem, the process id and a counter,
 * removing the named file when the TempPath goes.
 */
#include "support/files.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace support {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TempPath::TempPath(const std::string& stem) {
  static std::atomic<int> counter{0};
  path_ = "/tmp/" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

TempPath::~TempPath() {
  std::remove(path_.c_str());
}

}  // namespace support
