/* Floor for absorbing an answer burst: the least a receiver can do. It
 * listens where discover listens (dual-stack UDP port 9982), asks for the same
 * receive buffer the same way (SO_RCVBUFFORCE, else SO_RCVBUF), counts drops
 * the same way (SO_RXQ_OVFL, SO_MEMINFO) and reads with recvmmsg into the same
 * slots (64 datagrams of up to 64 KiB each), but only counts what it reads:
 *
 *   floor_burst BUFFER_BYTES IDLE_MS
 *
 * It ends IDLE_MS after the last datagram (at most 120 s after it started)
 * and prints "received=N drops=N buffer=N" on standard output.
 */
#define _GNU_SOURCE
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "timing.h"

enum { kSlots = 64, kRoom = 65536 };

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor_burst BUFFER_BYTES IDLE_MS\n");
    return 2;
  }
  const int buffer = atoi(argv[1]);
  const long long idle_ns = atoll(argv[2]) * 1000000LL;
  const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int off = 0;
  const int on = 1;
  struct sockaddr_in6 any = {.sin6_family = AF_INET6, .sin6_port = htons(9982)};
  if (fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      bind(fd, (struct sockaddr*)&any, sizeof any) != 0) {
    perror("floor_burst: socket");
    return 1;
  }
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  int granted = 0;
  socklen_t length = sizeof granted;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);

  char* room = malloc((size_t)kSlots * kRoom);
  static struct mmsghdr headers[kSlots];
  static struct iovec vectors[kSlots];
  static struct sockaddr_storage senders[kSlots];
  static union {
    char bytes[CMSG_SPACE(sizeof(uint32_t))];
    struct cmsghdr align;
  } controls[kSlots];
  long long received = 0;
  uint32_t carried = 0;
  const long long give_up = now_ns() + 120LL * 1000000000LL;
  long long last = now_ns();
  while (now_ns() < give_up) {
    for (int i = 0; i < kSlots; ++i) {
      vectors[i].iov_base = room + (size_t)i * kRoom;
      vectors[i].iov_len = kRoom;
      memset(&headers[i].msg_hdr, 0, sizeof headers[i].msg_hdr);
      headers[i].msg_hdr.msg_name = &senders[i];
      headers[i].msg_hdr.msg_namelen = sizeof senders[i];
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      headers[i].msg_hdr.msg_control = controls[i].bytes;
      headers[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
    }
    const int n = recvmmsg(fd, headers, kSlots, MSG_DONTWAIT, NULL);
    if (n > 0) {
      received += n;
      last = now_ns();
      for (int i = 0; i < n; ++i) {
        struct msghdr* header = &headers[i].msg_hdr;
        for (struct cmsghdr* c = CMSG_FIRSTHDR(header); c; c = CMSG_NXTHDR(header, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
            memcpy(&carried, CMSG_DATA(c), sizeof carried);
          }
        }
      }
      continue;
    }
    const long long left = last + idle_ns - now_ns();
    if (received > 0 && left <= 0) {
      break;
    }
    struct pollfd waiting = {fd, POLLIN, 0};
    poll(&waiting, 1, received > 0 ? (int)(left / 1000000 + 1) : 1000);
  }
  uint32_t info[SK_MEMINFO_VARS] = {0};
  length = sizeof info;
  if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) == 0 &&
      info[SK_MEMINFO_DROPS] > carried) {
    carried = info[SK_MEMINFO_DROPS];
  }
  printf("received=%lld drops=%u buffer=%d\n", received, carried, granted);
  free(room);
  return 0;
}
