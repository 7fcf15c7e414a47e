#pragma once

#include <string>
#include <string_view>

namespace platform {

// The standard Linux message for an error number, e.g. "address already in
// use"; empty for a number that has no message.
std::string_view errnoMessage(int number);

// errnoMessage, or "errno N" for a number without a message.
std::string errnoText(int number);

}  // namespace platform
