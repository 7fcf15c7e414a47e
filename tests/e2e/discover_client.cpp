#include "e2e/discover_client.h"

#include <cstdlib>

namespace e2e {
namespace {

std::string discoverExecutable() {
  const char* value = std::getenv("DISCOVER_BIN");
  return value && *value ? value : DISCOVER_DEFAULT_BIN;
}

}  // namespace

DiscoverClient::DiscoverClient(const Netns& ns, const std::vector<std::string>& args)
    : process_({.argv = commandLine({}, discoverExecutable(), args), .netns = &ns}) {}

}  // namespace e2e
