/* Plays a swarm of devices for the burst section of bench/run and measures the
 * receiver. COUNT devices, 2001:db8:1::1 and up, answer all at once: one
 * sendmmsg burst from one socket, each datagram with its own source address
 * (IPV6_PKTINFO; IPV6_FREEBIND, so that the addresses need not be on an
 * interface: SWARM_NS routes their prefix to itself as local instead, which
 * takes one route where 50,000 addresses take many minutes to add).
 *
 *   answer_swarm CLIENT_NS SWARM_NS COUNT MODE OUT ERR -- COMMAND [ARG...]
 *
 * COMMAND runs in CLIENT_NS with standard output to OUT and standard error
 * to ERR. MODE "ask": COMMAND sends requests to the swarm (port 9981); after
 * each round of requests (300 ms without one) the swarm waits 500 ms, as
 * devices do, and answers, until COMMAND ends. MODE "floor": COMMAND only
 * listens on port 9982; the swarm answers once to 2001:db8::2 when it does.
 *
 * Prints one tab-separated line:
 *   rounds sent cpu_before_ns cpu_total_ns maxrss_kb kernel_drops status
 * cpu_before_ns is COMMAND's on-CPU time just before the first burst (from
 * /proc/PID/schedstat), cpu_total_ns its whole user and system time (wait4),
 * kernel_drops the drop counter of its port 9982 socket after the last burst
 * (/proc/PID/net/udp6), status its exit status. Every wait is bounded.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "timing.h"

enum { kChunk = 1024, kMaxCount = 65535 };

static void sleep_until(long long when) {
  sleep_ns(when - now_ns());
}

/* The drop counter of the socket on port 9982 in PID's namespace, -1 if none. */
static long long drops_of(pid_t pid) {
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

/* Whether the command has ended; reaps it (once) when it has. */
static int finished(pid_t child, int* reaped, int* status, struct rusage* usage) {
  if (!*reaped && wait4(child, status, WNOHANG, usage) == child) {
    *reaped = 1;
  }
  return *reaped;
}

static int enter(const char* ns) {
  char path[256];
  snprintf(path, sizeof path, "/run/netns/%s", ns);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  return fd >= 0 && setns(fd, CLONE_NEWNET) == 0 ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc < 9 || strcmp(argv[7], "--") != 0) {
    fprintf(stderr, "usage: answer_swarm CLIENT_NS SWARM_NS COUNT MODE OUT ERR -- COMMAND...\n");
    return 2;
  }
  const int count = atoi(argv[3]);
  const int ask = strcmp(argv[4], "ask") == 0;
  if (count < 1 || count > kMaxCount) {
    fprintf(stderr, "answer_swarm: COUNT from 1 to %d\n", kMaxCount);
    return 2;
  }

  const pid_t child = fork();
  if (child == 0) {
    int out = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(argv[6], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (enter(argv[1]) != 0 || out < 0 || err < 0) {
      _exit(126);
    }
    dup2(out, 1);
    dup2(err, 2);
    execvp(argv[8], argv + 8);
    _exit(127);
  }
  if (child < 0 || enter(argv[2]) != 0) {
    perror("answer_swarm");
    return 1;
  }

  /* The burst: one datagram per device, prepared beforehand. */
  const int sender = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int sndbuf = 64 << 20;
  const int on = 1;
  setsockopt(sender, SOL_SOCKET, SO_SNDBUFFORCE, &sndbuf, sizeof sndbuf);
  if (setsockopt(sender, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on) != 0) {
    perror("answer_swarm: IPV6_FREEBIND");
    kill(child, SIGKILL);
    return 1;
  }
  struct mmsghdr* messages = calloc((size_t)count, sizeof *messages);
  struct iovec* vectors = calloc((size_t)count, sizeof *vectors);
  char(*payloads)[64] = calloc((size_t)count, sizeof *payloads);
  union control {
    char bytes[CMSG_SPACE(sizeof(struct in6_pktinfo))];
    struct cmsghdr align;
  }* controls = calloc((size_t)count, sizeof *controls);
  struct sockaddr_in6 to = {.sin6_family = AF_INET6, .sin6_port = htons(9982)};
  inet_pton(AF_INET6, "2001:db8::2", &to.sin6_addr);
  for (int i = 0; i < count; ++i) {
    const int n = i + 1;
    /* Each device its own hardware address and IPv4 address (198.18.0.0/15,
     * the range set aside for benchmarks; it is only text here). */
    int length = snprintf(payloads[i], sizeof payloads[i],
                          "zozoVud mac: 02:00:00:%02x:%02x:%02x,  ip: 198.18.%d.%d\r\n",
                          n >> 16 & 0xff, n >> 8 & 0xff, n & 0xff, n >> 8 & 0xff, n & 0xff);
    vectors[i].iov_base = payloads[i];
    vectors[i].iov_len = (size_t)length;
    struct msghdr* header = &messages[i].msg_hdr;
    header->msg_name = &to;
    header->msg_namelen = sizeof to;
    header->msg_iov = &vectors[i];
    header->msg_iovlen = 1;
    header->msg_control = controls[i].bytes;
    header->msg_controllen = sizeof controls[i].bytes;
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

  int requests = -1;
  if (ask) {
    requests = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in6 any = {.sin6_family = AF_INET6, .sin6_port = htons(9981)};
    if (requests < 0 || bind(requests, (struct sockaddr*)&any, sizeof any) != 0) {
      perror("answer_swarm: request socket");
      kill(child, SIGKILL);
      return 1;
    }
  }

  const long long give_up = now_ns() + 300LL * 1000000000LL;
  long long cpu_before = -1;
  long long drops = -1;
  long long sent = 0;
  int rounds = 0;
  int status = 0;
  int reaped = 0;
  struct rusage usage = {0};
  for (;;) {
    if (finished(child, &reaped, &status, &usage) || now_ns() > give_up) {
      break;
    }
    long long answer_at = 0;
    if (ask) {
      /* A round of requests ends 300 ms after the last one. */
      long long last = 0;
      for (;;) {
        struct pollfd waiting = {requests, POLLIN, 0};
        if (poll(&waiting, 1, 300) == 1) {
          char bytes[64];
          struct sockaddr_in6 from;
          socklen_t length = sizeof from;
          if (recvfrom(requests, bytes, sizeof bytes, 0, (struct sockaddr*)&from, &length) > 0) {
            to.sin6_addr = from.sin6_addr;
            last = now_ns();
          }
        } else if (last != 0 || finished(child, &reaped, &status, &usage) || now_ns() > give_up) {
          break;
        }
      }
      if (last == 0) {
        continue; /* the command ended, or never asked */
      }
      answer_at = last + 500000000LL;
    } else {
      /* Answer once the command listens. */
      while (drops_of(child) < 0 && now_ns() < give_up) {
        usleep(1000);
      }
      answer_at = now_ns() + 100000000LL;
    }
    sleep_until(answer_at);
    if (cpu_before < 0) {
      cpu_before = cpu_ns(child);
    }
    for (int first = 0; first < count; first += kChunk) {
      const int n = count - first < kChunk ? count - first : kChunk;
      const int went = sendmmsg(sender, messages + first, (unsigned)n, 0);
      sent += went > 0 ? went : 0;
    }
    ++rounds;
    usleep(200000);
    const long long now_drops = drops_of(child);
    if (now_drops >= 0) {
      drops = now_drops;
    }
    if (!ask) {
      break;
    }
  }
  if (!reaped) {
    /* The floor ends by itself soon after the burst; anything else is overdue. */
    if (ask || now_ns() > give_up) {
      kill(child, SIGKILL);
    }
    wait4(child, &status, 0, &usage);
  }
  const long long cpu_total = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
  printf("%d\t%lld\t%lld\t%lld\t%ld\t%lld\t%d\n", rounds, sent, cpu_before, cpu_total,
         usage.ru_maxrss, drops, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
