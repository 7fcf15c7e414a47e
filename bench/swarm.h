/*
 * What the swarm tools share: the command under test started in a network
 * namespace of its own, the drop counter of its port 9982 socket, and the
 * swarm's answers, one datagram per device, each from its own address of
 * 2001:db8:1::/112 (device i from 2001:db8:1::<i + 1>), sent together by
 * sendmmsg from one socket.
 */
#ifndef DISCOVERYD_BENCH_SWARM_H
#define DISCOVERYD_BENCH_SWARM_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

enum { kSwarmChunk = 1024, kSwarmMaxCount = 65535, kSwarmPayload = 64 };

/* Moves the calling thread into the network namespace /run/netns/NS. */
static inline int swarm_enter(const char* ns) {
  char path[256];
  snprintf(path, sizeof path, "/run/netns/%s", ns);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  return fd >= 0 && setns(fd, CLONE_NEWNET) == 0 ? 0 : -1;
}

/* Starts COMMAND (a null-terminated argument list) in namespace NS with
 * standard output to OUT and standard error to ERR; -1 when it cannot fork. */
static inline pid_t swarm_start(const char* ns, const char* out, const char* err, char** command) {
  const pid_t child = fork();
  if (child == 0) {
    int out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (swarm_enter(ns) != 0 || out_fd < 0 || err_fd < 0) {
      _exit(126);
    }
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execvp(command[0], command);
    _exit(127);
  }
  return child;
}

/* The drop counter of the socket on port 9982 in PID's namespace, -1 if none. */
static inline long long swarm_drops_of(pid_t pid) {
  const char* files[] = {"udp6", "udp"};
  for (int f = 0; f < 2; ++f) {
    char path[64];
    char line[512];
    snprintf(path, sizeof path, "/proc/%d/net/%s", (int)pid, files[f]);
    FILE* file = fopen(path, "r");
    if (file == NULL) {
      continue;
    }
    while (fgets(line, sizeof line, file) != NULL) {
      char* colon = strchr(line, ':');
      colon = colon ? strchr(colon + 1, ':') : NULL;
      if (colon == NULL || strncmp(colon + 1, "26FE ", 5) != 0) {
        continue;
      }
      char* last = strrchr(line, ' ');
      long long drops = last ? atoll(last + 1) : -1;
      fclose(file);
      return drops;
    }
    fclose(file);
  }
  return -1;
}

union swarm_control {
  char bytes[CMSG_SPACE(sizeof(struct in6_pktinfo))];
  struct cmsghdr align;
};

/* The answers of COUNT devices, ready to send; `to` is where they go (port
 * 9982 of 2001:db8::2 until set otherwise). */
struct swarm {
  int count;
  int sender;
  struct mmsghdr* messages;
  struct iovec* vectors;
  char (*payloads)[kSwarmPayload];
  union swarm_control* controls;
  struct sockaddr_in6 to;
};

/* Device i answers as device number IDENTITY (from 1): its own hardware
 * address and an IPv4 address of 198.18.0.0/15, the range set aside for
 * benchmarks (it is only text here). */
static inline void swarm_answer_as(struct swarm* swarm, int i, int identity) {
  swarm->vectors[i].iov_len =
      (size_t)snprintf(swarm->payloads[i], kSwarmPayload,
                       "zozoVud mac: 02:00:00:%02x:%02x:%02x,  ip: 198.%d.%d.%d\r\n",
                       identity >> 16 & 0xff, identity >> 8 & 0xff, identity & 0xff,
                       18 + (identity >> 16 & 1), identity >> 8 & 0xff, identity & 0xff);
}

/* Opens the sending socket and prepares the answers, device i answering as
 * device i + 1; -1 after perror when the socket cannot send from the swarm's
 * addresses. */
static inline int swarm_open(struct swarm* swarm, int count) {
  swarm->count = count;
  swarm->sender = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int sndbuf = 64 << 20;
  const int on = 1;
  setsockopt(swarm->sender, SOL_SOCKET, SO_SNDBUFFORCE, &sndbuf, sizeof sndbuf);
  if (setsockopt(swarm->sender, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on) != 0) {
    perror("swarm: IPV6_FREEBIND");
    return -1;
  }
  swarm->messages = calloc((size_t)count, sizeof *swarm->messages);
  swarm->vectors = calloc((size_t)count, sizeof *swarm->vectors);
  swarm->payloads = calloc((size_t)count, sizeof *swarm->payloads);
  swarm->controls = calloc((size_t)count, sizeof *swarm->controls);
  memset(&swarm->to, 0, sizeof swarm->to);
  swarm->to.sin6_family = AF_INET6;
  swarm->to.sin6_port = htons(9982);
  inet_pton(AF_INET6, "2001:db8::2", &swarm->to.sin6_addr);
  for (int i = 0; i < count; ++i) {
    const int n = i + 1;
    swarm->vectors[i].iov_base = swarm->payloads[i];
    swarm_answer_as(swarm, i, n);
    struct msghdr* header = &swarm->messages[i].msg_hdr;
    header->msg_name = &swarm->to;
    header->msg_namelen = sizeof swarm->to;
    header->msg_iov = &swarm->vectors[i];
    header->msg_iovlen = 1;
    header->msg_control = swarm->controls[i].bytes;
    header->msg_controllen = sizeof swarm->controls[i].bytes;
    struct cmsghdr* c = CMSG_FIRSTHDR(header);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(struct in6_pktinfo));
    struct in6_pktinfo info = {0};
    inet_pton(AF_INET6, "2001:db8:1::", &info.ipi6_addr);
    info.ipi6_addr.s6_addr[14] = (unsigned char)(n >> 8);
    info.ipi6_addr.s6_addr[15] = (unsigned char)n;
    memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  return 0;
}

/* Sends every answer, kSwarmChunk per call; gives how many went. */
static inline long long swarm_send(struct swarm* swarm) {
  long long sent = 0;
  for (int first = 0; first < swarm->count; first += kSwarmChunk) {
    const int n = swarm->count - first < kSwarmChunk ? swarm->count - first : kSwarmChunk;
    const int went = sendmmsg(swarm->sender, swarm->messages + first, (unsigned)n, 0);
    sent += went > 0 ? went : 0;
  }
  return sent;
}

#endif
