// What the Windows client needs of the system, tried one call at a time, so
// that scripts/wine-test can show what wine64 does inside a network namespace:
//
//   adapter_probe.exe INTERFACE [WAIT_MS]
//
// 1. lists every adapter GetAdaptersAddresses reports: its name, index, state,
//    hardware address and unicast addresses with their prefix lengths;
// 2. sends the discovery request out of INTERFACE (its FriendlyName) as an
//    IPv4 limited broadcast (255.255.255.255, the interface chosen with
//    IP_UNICAST_IF) and as an IPv6 all-nodes multicast (ff02::1 with the
//    interface as the zone), both from UDP port 9982;
// 3. prints every datagram that arrives on port 9982 within WAIT_MS
//    (default 1500), with its sender, the interface it arrived on (IP_PKTINFO
//    and IPV6_PKTINFO through WSARecvMsg) and the milliseconds since the
//    request of its family left.
//
// Every line names what it reports first ("adapter", "sent", "answer",
// "error"), so the script can read it with grep. Exit status 0 when both
// requests left, 1 otherwise.

#include <winsock2.h>
#include <ws2tcpip.h>
// The order matters: the IP helper and the extension function declarations
// need winsock2's types.
#include <iphlpapi.h>
#include <mswsock.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sent without its terminating zero: sendRequest passes sizeof kRequest - 1 bytes.
constexpr char kRequest[] = "Tesmivar seek";
// Requests go to port 9981; both listeners bind 9982, so answers to either family arrive there.
constexpr std::uint16_t kServicePort = 9981;
constexpr std::uint16_t kReplyPort = 9982;

using Clock = std::chrono::steady_clock;

std::string narrow(const wchar_t* wide) {
  // The first call only measures: the size counts the terminating zero, so L"eth0" gives 5, and 0
  // (failure) or 1 (empty) yields an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1)
    return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  // Drops the terminating zero the conversion wrote, leaving 4 characters for L"eth0".
  text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

std::string addressText(const sockaddr* address) {
  char host[NI_MAXHOST] = {};
  char port[NI_MAXSERV] = {};
  // getnameinfo needs the structure's length, which is chosen here by family.
  const int length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                        : std::string(host) + ":" + port;
}

const char* operStatusText(IF_OPER_STATUS status) {
  switch (status) {
    case IfOperStatusUp:
      return "up";
    case IfOperStatusDown:
      return "down";
    case IfOperStatusLowerLayerDown:
      return "lower-layer-down";
    case IfOperStatusDormant:
      return "dormant";
    case IfOperStatusNotPresent:
      return "not-present";
    // Any status not listed above, such as testing or unknown, prints as "other".
    default:
      return "other";
  }
}

// found tells a match apart from the zero that index holds by default.
struct Chosen {
  std::uint32_t index = 0;
  bool found = false;
};

// Lists the adapters; gives the index of the one named `wanted`.
Chosen listAdapters(const std::string& wanted) {
  Chosen chosen;
  // Starts at 16 KiB; on ERROR_BUFFER_OVERFLOW GetAdaptersAddresses writes the size it needs into
  // size, so the next attempt resizes to it, four attempts at most.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // Only unicast addresses are printed, so the other lists are not asked for.
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status != NO_ERROR) {
    std::printf("error GetAdaptersAddresses %lu\n", status);
    return chosen;
  }
  // The adapters form a linked list whose pointers lead into buffer, so buffer must outlive the
  // walk.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    const std::string name = narrow(adapter->FriendlyName);
    std::string hardware;
    for (ULONG i = 0; i < adapter->PhysicalAddressLength; ++i) {
      char pair[4];
      // Room for ":", two hex digits and the zero; bytes 02 and 0a give "02:0a".
      std::snprintf(pair, sizeof pair, "%s%02x", i ? ":" : "", adapter->PhysicalAddress[i]);
      hardware += pair;
    }
    std::printf("adapter %s index %lu ipv6index %lu type %lu oper %s mtu %lu hw %s", name.c_str(),
                adapter->IfIndex, adapter->Ipv6IfIndex, adapter->IfType,
                operStatusText(adapter->OperStatus), adapter->Mtu,
                hardware.empty() ? "-" : hardware.c_str());
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      std::string text = addressText(unicast->Address.lpSockaddr);
      // Drop the ":0" port that getnameinfo adds.
      const auto colon = text.rfind(':');
      if (colon != std::string::npos)
        text.resize(colon);
      if (!text.empty() && text.front() == '[')
        text = text.substr(1, text.size() - 2);
      std::printf(" %s %s/%u", unicast->Address.lpSockaddr->sa_family == AF_INET6 ? "ipv6" : "ipv4",
                  text.c_str(), unicast->OnLinkPrefixLength);
    }
    std::printf("\n");
    // Every adapter is printed; if several share the name, the last one's index is kept.
    if (name == wanted) {
      chosen.index = adapter->IfIndex;
      chosen.found = true;
    }
  }
  return chosen;
}

// WSARecvMsg is reached only through this extension-function ioctl on a socket; main asks on the
// IPv4 socket and uses the pointer for both.
LPFN_WSARECVMSG findRecvMsg(SOCKET socket) {
  LPFN_WSARECVMSG function = nullptr;
  GUID guid = WSAID_WSARECVMSG;
  DWORD bytes = 0;
  if (WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &function,
               sizeof function, &bytes, nullptr, nullptr) != 0) {
    return nullptr;
  }
  return function;
}

// Prints the failure; openListener ignores the result, and only main's interface choices count
// toward the exit status.
bool setOption(SOCKET socket, int level, int name, DWORD value, const char* what) {
  if (setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
    std::printf("error setsockopt %s %d\n", what, WSAGetLastError());
    return false;
  }
  return true;
}

SOCKET openListener(int family) {
  const SOCKET socket = ::socket(family, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) {
    std::printf("error socket family %d %d\n", family, WSAGetLastError());
    return socket;
  }
  // The zeroed storage leaves the wildcard address, so each socket takes port 9982 on every
  // interface.
  sockaddr_storage local{};
  int length = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&local);
    in->sin_family = AF_INET;
    in->sin_port = htons(kReplyPort);
    length = sizeof *in;
    setOption(socket, SOL_SOCKET, SO_BROADCAST, 1, "SO_BROADCAST");
    setOption(socket, IPPROTO_IP, IP_PKTINFO, 1, "IP_PKTINFO");
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(kReplyPort);
    length = sizeof *in6;
    // Keeps this socket to IPv6 alone, beside the IPv4 one on the same port; one hop keeps ff02::1
    // on the link.
    setOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, 1, "IPV6_V6ONLY");
    setOption(socket, IPPROTO_IPV6, IPV6_PKTINFO, 1, "IPV6_PKTINFO");
    setOption(socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 1, "IPV6_MULTICAST_HOPS");
  }
  const DWORD buffer = 8 * 1024 * 1024;
  setOption(socket, SOL_SOCKET, SO_RCVBUF, buffer, "SO_RCVBUF");
  int granted = 0;
  int grantedLength = sizeof granted;
  if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted),
                 &grantedLength) == 0) {
    // Shows what the system granted of the 8 MiB asked, for bursts of many answers.
    std::printf("receive-buffer family %s asked %lu granted %d\n",
                family == AF_INET ? "ipv4" : "ipv6", buffer, granted);
  }
  if (bind(socket, reinterpret_cast<sockaddr*>(&local), length) != 0) {
    std::printf("error bind family %d %d\n", family, WSAGetLastError());
    // On a failed bind the socket is closed here, so main sees INVALID_SOCKET either way and owns
    // nothing.
    closesocket(socket);
    return INVALID_SOCKET;
  }
  return socket;
}

// Sends the request; gives whether it left.
bool sendRequest(SOCKET socket, const sockaddr* to, int length, const char* what) {
  const int sent = sendto(socket, kRequest, sizeof kRequest - 1, 0, to, length);
  // sendto gives the byte count or SOCKET_ERROR; anything short of the whole request counts as
  // failure.
  if (sent != static_cast<int>(sizeof kRequest - 1)) {
    std::printf("error sendto %s %d\n", what, WSAGetLastError());
    return false;
  }
  std::printf("sent %s %s\n", what, addressText(to).c_str());
  return true;
}

// Reads one datagram with its arrival interface and prints it.
void readOne(SOCKET socket, LPFN_WSARECVMSG recvMsg, Clock::time_point sentAt) {
  char data[2048];
  char control[256];
  sockaddr_storage from{};
  WSABUF buffer{sizeof data, data};
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&from);
  // namelen goes in as the room in from and comes back as the sender's length; control receives
  // the PKTINFO items.
  message.namelen = sizeof from;
  message.lpBuffers = &buffer;
  message.dwBufferCount = 1;
  message.Control = WSABUF{sizeof control, control};
  DWORD received = 0;
  // Blocking read, called only after select marks this socket readable.
  if (recvMsg(socket, &message, &received, nullptr, nullptr) != 0) {
    std::printf("error WSARecvMsg %d\n", WSAGetLastError());
    return;
  }
  // Measured from the send time of this socket's family, passed in by main.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt).count();
  // Stays -1 when no PKTINFO item arrived.
  long arrival = -1;
  for (WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message); header;
       header = WSA_CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      IN_PKTINFO info;
      // Copied out because the control data need not be aligned for the structure.
      std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
      arrival = static_cast<long>(info.ipi_ifindex);
    } else if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
      IN6_PKTINFO info;
      std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
      arrival = static_cast<long>(info.ipi6_ifindex);
    }
  }
  std::string text(data, received);
  // Trailing CR and LF are stripped so each answer stays on one output line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  std::printf("answer from %s on %ld after %lld ms: %s\n",
              addressText(reinterpret_cast<sockaddr*>(&from)).c_str(), arrival,
              static_cast<long long>(ms), text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Lines end with "\n" alone, as on Linux, so the script reads them alike.
  _setmode(_fileno(stdout), _O_BINARY);
  // Unbuffered, so each line reaches the script as it is printed.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) {
    std::fprintf(stderr, "usage: adapter_probe INTERFACE [WAIT_MS]\n");
    // 2 marks a usage error, apart from the 1 for failures.
    return 2;
  }
  const std::string wanted = argv[1];
  // A WAIT_MS that is not a number reads as 0, so the receive loop ends at once.
  const long waitMs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1500;

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    std::printf("error WSAStartup\n");
    return 1;
  }
  const auto listStart = Clock::now();
  const Chosen chosen = listAdapters(wanted);
  std::printf(
      "listed in %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - listStart).count()));
  if (!chosen.found) {
    std::printf("error no adapter named %s\n", wanted.c_str());
    return 1;
  }

  const SOCKET v4 = openListener(AF_INET);
  const SOCKET v6 = openListener(AF_INET6);
  if (v4 == INVALID_SOCKET || v6 == INVALID_SOCKET)
    return 1;
  // Needed before any send, since answers are read only through it.
  const LPFN_WSARECVMSG recvMsg = findRecvMsg(v4);
  if (!recvMsg) {
    std::printf("error no WSARecvMsg %d\n", WSAGetLastError());
    return 1;
  }

  // IPv4: the interface index in network byte order; IPv6: in host order.
  bool sentBoth = setOption(v4, IPPROTO_IP, IP_UNICAST_IF, htonl(chosen.index), "IP_UNICAST_IF");
  // setOption is on the left of &&, so it runs even after an earlier failure.
  sentBoth =
      setOption(v6, IPPROTO_IPV6, IPV6_MULTICAST_IF, chosen.index, "IPV6_MULTICAST_IF") && sentBoth;

  sockaddr_in broadcast{};
  broadcast.sin_family = AF_INET;
  broadcast.sin_port = htons(kServicePort);
  broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  sockaddr_in6 allNodes{};
  allNodes.sin6_family = AF_INET6;
  allNodes.sin6_port = htons(kServicePort);
  // The interface index as the zone picks the link that ff02::1 leaves on.
  allNodes.sin6_scope_id = chosen.index;
  inet_pton(AF_INET6, "ff02::1", &allNodes.sin6_addr);

  // Each family's clock starts just before its own send.
  const auto sent4 = Clock::now();
  // The send is on the left of &&, so both requests are tried whatever failed before.
  sentBoth = sendRequest(v4, reinterpret_cast<sockaddr*>(&broadcast), sizeof broadcast, "ipv4") &&
             sentBoth;
  const auto sent6 = Clock::now();
  sentBoth =
      sendRequest(v6, reinterpret_cast<sockaddr*>(&allNodes), sizeof allNodes, "ipv6") && sentBoth;

  // The deadline is fixed once; each round waits only for what is left of it.
  const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
  // The round limit ends the loop even if datagrams keep coming.
  for (int rounds = 0; rounds < 10000; ++rounds) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0)
      break;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(v4, &readable);
    FD_SET(v6, &readable);
    // Split into seconds and microseconds: 1500 ms left gives {1, 500000}.
    timeval timeout{static_cast<long>(left.count() / 1000),
                    static_cast<long>(left.count() % 1000 * 1000)};
    // Windows ignores the first argument; 0 means the time ran out with nothing to read.
    const int ready = select(0, &readable, nullptr, nullptr, &timeout);
    if (ready < 0) {
      std::printf("error select %d\n", WSAGetLastError());
      break;
    }
    if (ready == 0)
      break;
    // Both sockets may be ready in one round; each gets one datagram read.
    if (FD_ISSET(v4, &readable))
      readOne(v4, recvMsg, sent4);
    if (FD_ISSET(v6, &readable))
      readOne(v6, recvMsg, sent6);
  }
  closesocket(v4);
  closesocket(v6);
  WSACleanup();
  // The exit status reflects the sends alone, not whether any answer came.
  return sentBoth ? 0 : 1;
}
