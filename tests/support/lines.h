#pragma once

// Output that tests compare line by line.

#include <sstream>
#include <string>
#include <vector>

namespace support {

// The lines of `text`, without their line ends; a last line without one
// counts too.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace support
