#pragma once

// The interface flags that LinkRecord::flags holds (IFF_UP, IFF_BROADCAST,
// IFF_LOOPBACK, IFF_MULTICAST, ...) and the address families of AddrRecord
// (AF_INET, AF_INET6), with the values of the system the program runs on.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2ipdef.h>
#else
#include <linux/if.h>
#include <sys/socket.h>
#endif
