/*
 * Writes "discover: " messages to standard error, clearing any given progress line first so the
 * message stands on its own line.
 */
#include "discover/views/complaints.h"

#include "platform/console.h"
#include "text/escape.h"

namespace discover {

void complain(std::string_view message) {
  platform::writeStderr("discover: " + std::string(message) + "\n");
}

void complain(ProgressLine& line, std::string_view message) {
  line.clear();
  complain(message);
}

std::string shownFailure(const platform::SocketFailure& failure) {
  return text::escapeBytes(platform::failureText(failure));
}

}  // namespace discover
