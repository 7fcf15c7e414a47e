#pragma once

// The system's socket headers for the files of the platform layer that Linux
// and Windows both build (raw_address.cpp, resolve.cpp), and what differs
// between the two in using them.

#ifdef _WIN32
#include "platform/windows_system.h"
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cerrno>
#endif

namespace platform {

#ifdef _WIN32
// The handle Winsock knows a socket by.
inline SOCKET nativeSocket(int fd) {
  return windows::socketOf(fd);
}
// Winsock works once started (WSAStartup); its error, 0 when it runs.
inline int startSockets() {
  return windows::startWinsock();
}
// The error of the last socket call that failed, as an errno value.
inline int lastSocketError() {
  return windows::errnoOfWinsock(WSAGetLastError());
}
#else
inline int nativeSocket(int fd) {
  return fd;
}
// Sockets need no start on Linux.
inline int startSockets() {
  return 0;
}
inline int lastSocketError() {
  return errno;
}
#endif

}  // namespace platform
