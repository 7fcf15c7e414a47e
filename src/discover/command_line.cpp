#include "discover/command_line.h"

#include <algorithm>
#include <charconv>

namespace discover {

SplitArguments splitArguments(std::span<const std::string_view> args,
                              std::span<const std::string_view> switches) {
  SplitArguments split;
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string_view argument = args[next];
    if (argument.size() < 2 || argument.front() != '-') {
      break;
    }
    ++next;
    if (argument == "--") {
      break;
    }
    const std::string_view name = argument.substr(argument[1] == '-' ? 2 : 1);
    const bool hasValue = name.find('=') != std::string_view::npos;
    if (!hasValue && std::find(switches.begin(), switches.end(), name) != switches.end()) {
      split.options.push_back("-" + std::string(name) + "=true");
      continue;
    }
    split.options.emplace_back(argument);
    if (!hasValue && next < args.size()) {
      split.options.emplace_back(args[next]);
      ++next;
    }
  }
  split.hosts.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return split;
}

std::optional<bool> parseSwitch(std::string_view text) {
  if (text == "true") {
    return true;
  }
  if (text == "false") {
    return false;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace discover
