#include <signal.h>

#include <array>
#include <cstdint>
#include <string>

#include "convert/to_int64.h"
#include "platform/flags.h"
#include "protocol/discovery.h"
#include "service/service_loop.h"

int main(int argc, char** argv) {
  // A reader of standard output that goes away ends the service, even when
  // the parent left SIGPIPE ignored.
  ::signal(SIGPIPE, SIG_DFL);

  std::array<platform::StringFlag, 1> flags = {
      platform::StringFlag{"port", "udp listen port, eg: -port 9981", ""}};
  platform::parseCommandLine(argc, argv, flags);

  const std::string& portText = flags[0].value;
  const std::int64_t port = portText.empty() ? std::int64_t{protocol::kServicePort}
                                             : convert::ToInt64(convert::TaggedValue{portText});
  service::serve(port);
  // The service returns only when the listening socket could not be opened:
  // a failure, so supervisors see it in the exit status.
  return 1;
}
