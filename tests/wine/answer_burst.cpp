// A burst of well-formed answers for the client under test, a Linux program
// run in a network namespace of scripts/wine-test: COUNT devices, each an
// address 2001:db8:1::<i + 1 in hexadecimal> that the script has put on the
// namespace's interface. It receives the client's requests on port 9981 until
// every device was asked (or the time is up), waits until the last request is
// more than the client's 450 ms old, then answers for every device at once,
// from the device's own address to port 9982 of the requester, as fast as the
// system sends (sendmmsg, the source of each datagram chosen with
// IPV6_PKTINFO), or in waves of WAVE answers GAP milliseconds apart. It
// prints what it received and sent; status 0 when every device was asked and
// every answer left.
//
// Usage: answer_burst COUNT SECONDS [WAVE GAP]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// 2001:db8:1::/112, the devices' network.
constexpr std::array<std::uint8_t, 14> kDevicePrefix = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0,
                                                        0,    0,    0,    0,    0, 0, 0};

in6_addr deviceAddress(std::size_t i) {
  in6_addr address{};
  std::memcpy(address.s6_addr, kDevicePrefix.data(), kDevicePrefix.size());
  const std::size_t number = i + 1;
  address.s6_addr[14] = static_cast<std::uint8_t>(number >> 8);
  address.s6_addr[15] = static_cast<std::uint8_t>(number);
  return address;
}

// The device a request was sent to, or -1 for another destination.
long deviceOf(const in6_addr& destination, std::size_t count) {
  if (std::memcmp(destination.s6_addr, kDevicePrefix.data(), kDevicePrefix.size()) != 0) {
    return -1;
  }
  const std::size_t number = std::size_t{destination.s6_addr[14]} << 8 | destination.s6_addr[15];
  return number >= 1 && number <= count ? static_cast<long>(number - 1) : -1;
}

// The answer of device i: its own hardware address, no IPv4 address.
std::string answerOf(std::size_t i) {
  char text[64];
  const std::size_t number = i + 1;
  std::snprintf(text, sizeof text, "zozoVud mac: 02:00:00:00:%02zx:%02zx,  ip: \r\n",
                number >> 8 & 0xff, number & 0xff);
  return text;
}

int fail(const char* what) {
  std::fprintf(stderr, "answer_burst: %s: %s\n", what, std::strerror(errno));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: answer_burst COUNT SECONDS [WAVE GAP]\n");
    return 2;
  }
  const std::size_t count = std::strtoul(argv[1], nullptr, 10);
  const std::size_t wave = argc == 5 ? std::strtoul(argv[3], nullptr, 10) : count;
  const auto gap = std::chrono::milliseconds(argc == 5 ? std::atoi(argv[4]) : 0);
  const auto deadline = Clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  if (count == 0 || count > 0xffff || wave == 0) {
    std::fprintf(stderr, "answer_burst: COUNT is 1 to 65535, WAVE at least 1\n");
    return 2;
  }

  const int requests = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(9981);
  if (requests < 0 || ::setsockopt(requests, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0 ||
      ::bind(requests, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return fail("request socket");
  }
  // Ready: the script starts the client now.
  std::printf("listening\n");
  std::fflush(stdout);

  std::vector<bool> asked(count);
  std::size_t askedCount = 0;
  std::size_t others = 0;
  sockaddr_in6 requester{};
  auto lastRequest = Clock::now();
  while (askedCount < count && Clock::now() < deadline) {
    pollfd ready{requests, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) {
      continue;
    }
    std::array<char, 512> payload;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in6_pktinfo))> control;
    iovec vector{payload.data(), payload.size()};
    sockaddr_in6 from{};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    if (::recvmsg(requests, &header, MSG_DONTWAIT) < 0) {
      continue;
    }
    long device = -1;
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr;
         item = CMSG_NXTHDR(&header, item)) {
      if (item->cmsg_level == IPPROTO_IPV6 && item->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info;
        std::memcpy(&info, CMSG_DATA(item), sizeof info);
        device = deviceOf(info.ipi6_addr, count);
      }
    }
    if (device < 0) {
      ++others;
      continue;
    }
    requester = from;
    lastRequest = Clock::now();
    if (!asked[static_cast<std::size_t>(device)]) {
      asked[static_cast<std::size_t>(device)] = true;
      ++askedCount;
    }
  }
  char requesterText[INET6_ADDRSTRLEN] = "none";
  ::inet_ntop(AF_INET6, &requester.sin6_addr, requesterText, sizeof requesterText);
  std::printf("asked %zu of %zu devices by %s (%zu requests to other addresses)\n", askedCount,
              count, requesterText, others);
  if (askedCount < count) {
    return 1;
  }

  // Every answer comes more than 450 ms after its request.
  std::this_thread::sleep_until(lastRequest + std::chrono::milliseconds(500));
  const int answers = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (answers < 0) {
    return fail("answer socket");
  }
  requester.sin6_port = htons(9982);
  std::vector<std::string> texts(count);
  std::vector<iovec> vectors(count);
  std::vector<in6_pktinfo> sources(count);
  struct alignas(cmsghdr) Control {
    std::array<char, CMSG_SPACE(sizeof(in6_pktinfo))> bytes;
  };
  std::vector<Control> controls(count);
  std::vector<mmsghdr> messages(count);
  for (std::size_t i = 0; i < count; ++i) {
    texts[i] = answerOf(i);
    vectors[i] = {texts[i].data(), texts[i].size()};
    msghdr& header = messages[i].msg_hdr;
    header.msg_name = &requester;
    header.msg_namelen = sizeof requester;
    header.msg_iov = &vectors[i];
    header.msg_iovlen = 1;
    header.msg_control = controls[i].bytes.data();
    header.msg_controllen = controls[i].bytes.size();
    cmsghdr* item = CMSG_FIRSTHDR(&header);
    item->cmsg_level = IPPROTO_IPV6;
    item->cmsg_type = IPV6_PKTINFO;
    item->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    sources[i].ipi6_addr = deviceAddress(i);
    std::memcpy(CMSG_DATA(item), &sources[i], sizeof sources[i]);
  }
  const auto start = Clock::now();
  std::size_t sent = 0;
  while (sent < count) {
    if (sent > 0 && sent % wave == 0) {
      std::this_thread::sleep_for(gap);
    }
    const std::size_t waveLeft = wave - sent % wave;
    const auto chunk = static_cast<unsigned>(std::min({count - sent, waveLeft, std::size_t{1024}}));
    const int n = ::sendmmsg(answers, messages.data() + sent, chunk, 0);
    if (n <= 0) {
      return fail("sendmmsg");
    }
    sent += static_cast<std::size_t>(n);
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  std::printf("sent %zu answers in %lld us\n", sent, static_cast<long long>(took));
  return 0;
}
