#pragma once

#include "platform/file_descriptor.h"

namespace support {

// The kernel turns arrival stamps on for the whole system a moment after the
// first socket asks for them (the service's, at start); a datagram that comes
// before is stamped when it is read. A socket that asks for stamps and shows
// that they are taken at arrival, kept open while it lives, makes sure they
// are on, as they are for a program that has run for a while.
class ArrivalStamps {
 public:
  ArrivalStamps();

  // Whether stamps are taken at arrival now; tries for about 5 s.
  bool on();

 private:
  platform::FileDescriptor fd_;
};

}  // namespace support
