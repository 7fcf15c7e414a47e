#pragma once

// Lines on standard error that say, as it happens, what failed or was left
// out: "discover: " and the message.

#include <string>
#include <string_view>

#include "discover/views/progress.h"
#include "platform/udp.h"

namespace discover {

void complain(std::string_view message);

// The same on a line of its own, below the progress line.
void complain(ProgressLine& line, std::string_view message);

// A socket failure as a line of plain ASCII: the addresses it names may carry
// a zone, an interface name, which may hold any byte; escaped as the address
// column escapes it.
std::string shownFailure(const platform::SocketFailure& failure);

}  // namespace discover
