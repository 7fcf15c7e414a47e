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

#include "swarm.h"
#include "timing.h"

static void sleep_until(long long when) {
  sleep_ns(when - now_ns());
}

/* Whether the command has ended; reaps it (once) when it has. */
static int finished(pid_t child, int* reaped, int* status, struct rusage* usage) {
  if (!*reaped && wait4(child, status, WNOHANG, usage) == child) {
    *reaped = 1;
  }
  return *reaped;
}

int main(int argc, char** argv) {
  if (argc < 9 || strcmp(argv[7], "--") != 0) {
    fprintf(stderr, "usage: answer_swarm CLIENT_NS SWARM_NS COUNT MODE OUT ERR -- COMMAND...\n");
    return 2;
  }
  const int count = atoi(argv[3]);
  const int ask = strcmp(argv[4], "ask") == 0;
  if (count < 1 || count > kSwarmMaxCount) {
    fprintf(stderr, "answer_swarm: COUNT from 1 to %d\n", kSwarmMaxCount);
    return 2;
  }

  const pid_t child = swarm_start(argv[1], argv[5], argv[6], argv + 8);
  if (child < 0 || swarm_enter(argv[2]) != 0) {
    perror("answer_swarm");
    return 1;
  }

  /* The burst: one datagram per device, prepared beforehand. */
  struct swarm swarm;
  if (swarm_open(&swarm, count) != 0) {
    kill(child, SIGKILL);
    return 1;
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
            swarm.to.sin6_addr = from.sin6_addr;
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
      while (swarm_drops_of(child) < 0 && now_ns() < give_up) {
        usleep(1000);
      }
      answer_at = now_ns() + 100000000LL;
    }
    sleep_until(answer_at);
    if (cpu_before < 0) {
      cpu_before = cpu_ns(child);
    }
    sent += swarm_send(&swarm);
    ++rounds;
    usleep(200000);
    const long long now_drops = swarm_drops_of(child);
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
