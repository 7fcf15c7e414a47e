#pragma once

// What the Windows side of the platform layer shares (the *_windows.cpp
// files and, through system_sockets.h, the files both systems build; nothing
// above the platform layer includes this): the system headers in the order
// they need, socket handles as descriptors, and the adapter table.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// The IP helper declarations need winsock2's types.
#include <iphlpapi.h>
#include <mswsock.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/socket_address.h"

namespace platform::windows {

// A socket handle as the int that FileDescriptor holds. Winsock hands out
// kernel handles, which are far below 2^31; INVALID_SOCKET becomes -1.
inline int descriptorOf(SOCKET socket) {
  return socket == INVALID_SOCKET ? -1 : static_cast<int>(socket);
}
inline SOCKET socketOf(int descriptor) {
  return descriptor < 0 ? INVALID_SOCKET : static_cast<SOCKET>(descriptor);
}

// Starts Winsock once for the process (WSAStartup); gives its error, 0 when
// it runs.
int startWinsock();

// One network adapter as the IP helper reports it.
struct Adapter {
  std::uint32_t index = 0;  // IfIndex: the IPv4 index, also right for IPv6
  std::string name;         // the FriendlyName in UTF-8 ("Ethernet", "Wi-Fi")
  std::uint32_t type = 0;   // IF_TYPE_*
  bool present = false;     // OperStatus other than not-present
  bool up = false;          // OperStatus up: it can carry traffic
  bool multicast = false;   // not IP_ADAPTER_NO_MULTICAST
  std::vector<std::uint8_t> hardware;
  struct Unicast {
    IpAddress address;
    std::uint8_t prefixLength = 0;
    bool tentative = false;  // duplicate address detection still running
    bool duplicate = false;  // duplicate address detection failed
  };
  std::vector<Unicast> unicast;
};

// Every adapter with its unicast addresses (GetAdaptersAddresses), or the
// system's error number.
base::Result<std::vector<Adapter>, unsigned long> readAdapters();

// The errno-style number (as errno_text knows them) of a Winsock error.
int errnoOfWinsock(int error);

}  // namespace platform::windows
