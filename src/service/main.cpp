#include <signal.h>

#include <array>
#include <string>

#include "convert/to_int64.h"
#include "platform/flags.h"
#include "platform/standard_descriptors.h"
#include "service/service_loop.h"

int main(int argc, char** argv) {
  // Before any descriptor is opened: a closed standard stream must not be
  // taken over by a socket.
  platform::ensureStandardDescriptors();

  // A reader of standard output that goes away ends the service, even when
  // the parent left SIGPIPE ignored.
  ::signal(SIGPIPE, SIG_DFL);

  std::array<platform::StringFlag, 1> flags = {
      platform::StringFlag{"port", "udp listen port, eg: -port 9981", ""}};
  platform::parseCommandLine(argc, argv, flags);

  const std::string& port = flags[0].value;
  if (!port.empty()) {
    service::listerPort = convert::ToInt64(convert::TaggedValue{port});
  }

  service::serve();
  // The service returns only when the listening socket could not be opened:
  // a failure, so supervisors see it in the exit status.
  return 1;
}
