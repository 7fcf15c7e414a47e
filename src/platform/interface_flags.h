#pragma once

// The interface flags that LinkRecord::flags holds (IFF_UP, IFF_BROADCAST,
// IFF_LOOPBACK, IFF_MULTICAST, IFF_LOWER_UP), the address flags of
// addressFlags() (IFA_F_TENTATIVE, IFA_F_OPTIMISTIC, IFA_F_DADFAILED) and the
// address families of AddrRecord (AF_INET, AF_INET6), with the values of the
// system the program runs on. Windows has no carrier flag and no address
// flags of this kind: they get Linux's values, which no Windows IFF_* flag
// uses, and its side of the platform layer sets them from the adapter's
// operational state and each address's duplicate address detection state.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2ipdef.h>
#define IFF_LOWER_UP 0x10000
#define IFA_F_OPTIMISTIC 0x04
#define IFA_F_DADFAILED 0x08
#define IFA_F_TENTATIVE 0x40
#else
#include <linux/if.h>
#include <linux/if_addr.h>
#include <sys/socket.h>
#endif
