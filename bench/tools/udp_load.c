/* Bounded load for bench/run: sends a fixed count of 32-byte datagrams over
 * loopback to a receiver, either as fast as it can (RATE 0, sendmmsg batches)
 * or paced at RATE datagrams per second, then waits until the receiver has
 * drained its socket and prints what the receiver spent on them:
 *
 *   udp_load [-6] [-s STOP_US,PERIOD_US] [-f FILL] [-r AT] PORT COUNT RATE PID
 *
 *   sent=N elapsed_ns=N cpu_ns=N drops=N send_ns=N stopped_ns=N
 *
 * -s  while sending, the receiver is stopped (SIGSTOP) for STOP_US of every
 *     PERIOD_US microseconds, as if it lost its core to something else.
 * -f  a saturated queue: the receiver is stopped, FILL datagrams are sent as
 *     fast as possible, the receiver is continued and the queue drained; again
 *     until COUNT are sent. What the full queue refuses counts as drops.
 * -r  datagram number AT (from 0) is the discovery request "Tesmivar seek"
 *     instead of the usual payload; the receiver's reply goes to port 9982 of
 *     127.0.0.1, where nothing need listen.
 *
 * elapsed_ns runs from the first send until the receiver is idle again with
 * an empty queue; cpu_ns is the growth of the receiver's on-CPU time
 * (/proc/PID/schedstat, user and system together); drops is the growth of the
 * drop counter of the receiver's socket in /proc/net/udp6 (or /proc/net/udp);
 * send_ns is the time the sending took; stopped_ns how long -s kept the
 * receiver stopped in all.
 * Every wait is bounded: the program gives up after 120 s, and a receiver it
 * stopped is always continued.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "timing.h"

enum { kBatch = 64, kPayloadSize = 32 };
static const long long kGiveUpNs = 120LL * 1000000000LL;

/* The scheduler state letter of the receiver ('S' while it waits). */
static char state_of(int pid) {
  char path[64];
  char buffer[512];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (f == NULL) {
    return '?';
  }
  size_t n = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  buffer[n] = '\0';
  char* close_paren = strrchr(buffer, ')');
  return close_paren != NULL && close_paren[1] == ' ' ? close_paren[2] : '?';
}

/* Receive queue and drop counter of the UDP socket bound to `port`. */
struct socket_counters {
  int found;
  unsigned long rx_queue;
  unsigned long long drops;
};

static void scan_table(const char* path, int port, struct socket_counters* out) {
  FILE* f = fopen(path, "r");
  if (f == NULL) {
    return;
  }
  char line[512];
  if (fgets(line, sizeof line, f) == NULL) { /* header */
    fclose(f);
    return;
  }
  while (fgets(line, sizeof line, f) != NULL) {
    char local[64];
    unsigned long tx_queue;
    unsigned long rx_queue;
    unsigned long long drops;
    /* sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops */
    if (sscanf(line, " %*s %63s %*s %*s %lx:%lx %*s %*s %*s %*s %*s %*s %*s %llu", local, &tx_queue,
               &rx_queue, &drops) != 4) {
      continue;
    }
    char* colon = strrchr(local, ':');
    if (colon != NULL && strtol(colon + 1, NULL, 16) == port) {
      out->found = 1;
      out->rx_queue += rx_queue;
      out->drops += drops;
    }
  }
  fclose(f);
}

static struct socket_counters counters(int port) {
  struct socket_counters c = {0, 0, 0};
  scan_table("/proc/net/udp6", port, &c);
  scan_table("/proc/net/udp", port, &c);
  return c;
}

/* Stops the receiver STOP_US of every PERIOD_US until told to end, and adds
 * up how long it kept it stopped. It runs at a real-time priority when it
 * may, so that a busy sender on the same core does not stretch the stops. */
struct stopper {
  int pid;
  long long stop_us;
  long long period_us;
  atomic_int done;
  long long stopped_ns;
};

static void* stop_now_and_then(void* arg) {
  struct stopper* s = arg;
  struct sched_param priority = {.sched_priority = 10};
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
  long long next = now_ns();
  while (!atomic_load(&s->done)) {
    long long stopped = now_ns();
    kill(s->pid, SIGSTOP);
    sleep_ns(s->stop_us * 1000);
    kill(s->pid, SIGCONT);
    s->stopped_ns += now_ns() - stopped;
    next += s->period_us * 1000;
    long long left = next - now_ns();
    if (left > 0) {
      sleep_ns(left);
    }
  }
  kill(s->pid, SIGCONT);
  return NULL;
}

/* Waits (at most until the deadline) for the receiver to stop: 'T', or 't'
 * when a tracer such as strace holds it. */
static void await_stopped(int pid, long long deadline) {
  char state;
  while ((state = state_of(pid)) != 'T' && state != 't' && now_ns() < deadline) {
    sleep_ns(50000);
  }
}

/* Waits until the receiver's queue is empty and it sleeps in its receive,
 * twice in a row 200 us apart; returns when that was first seen, or -1. */
static long long await_drained(int pid, int port, long long deadline) {
  int quiet = 0;
  long long since = -1;
  while (quiet < 2 && now_ns() < deadline) {
    struct socket_counters c = counters(port);
    if (c.rx_queue == 0 && state_of(pid) == 'S') {
      if (quiet == 0) {
        since = now_ns();
      }
      ++quiet;
    } else {
      quiet = 0;
    }
    sleep_ns(200000);
  }
  return quiet >= 2 ? since : -1;
}

int main(int argc, char** argv) {
  int v6 = 0;
  long long stop_us = 0, period_us = 0, fill = 0, request_at = -1;
  int option;
  while ((option = getopt(argc, argv, "6s:f:r:")) != -1) {
    switch (option) {
      case '6':
        v6 = 1;
        break;
      case 's':
        if (sscanf(optarg, "%lld,%lld", &stop_us, &period_us) != 2 || stop_us <= 0 ||
            period_us <= stop_us) {
          fprintf(stderr, "udp_load: -s wants STOP_US,PERIOD_US with STOP_US < PERIOD_US\n");
          return 2;
        }
        break;
      case 'f':
        fill = atoll(optarg);
        break;
      case 'r':
        request_at = atoll(optarg);
        break;
      default:
        return 2;
    }
  }
  if (argc - optind != 4) {
    fprintf(stderr,
            "usage: udp_load [-6] [-s STOP_US,PERIOD_US] [-f FILL] [-r AT] PORT COUNT RATE PID\n");
    return 2;
  }
  int port = atoi(argv[optind]);
  long long count = atoll(argv[optind + 1]);
  long long rate = atoll(argv[optind + 2]);
  int pid = atoi(argv[optind + 3]);

  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in to4;
  struct sockaddr_in6 to6;
  memset(&to4, 0, sizeof to4);
  memset(&to6, 0, sizeof to6);
  to4.sin_family = AF_INET;
  to4.sin_port = htons((unsigned short)port);
  to4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to6.sin6_family = AF_INET6;
  to6.sin6_port = htons((unsigned short)port);
  to6.sin6_addr = in6addr_loopback;
  int connected = v6 ? connect(fd, (struct sockaddr*)&to6, sizeof to6)
                     : connect(fd, (struct sockaddr*)&to4, sizeof to4);
  if (fd < 0 || connected != 0 || count < 0 || rate < 0 || fill < 0) {
    perror("udp_load");
    return 1;
  }

  char payload[kPayloadSize + 1];
  snprintf(payload, sizeof payload, "discoveryd bench datagram %06lld", count % 1000000);
  struct iovec iov = {payload, kPayloadSize};
  struct mmsghdr batch[kBatch];
  memset(batch, 0, sizeof batch);
  for (int i = 0; i < kBatch; ++i) {
    batch[i].msg_hdr.msg_iov = &iov;
    batch[i].msg_hdr.msg_iovlen = 1;
  }

  struct socket_counters before = counters(port);
  long long cpu_before = cpu_ns(pid);
  if (!before.found || cpu_before < 0) {
    fprintf(stderr, "udp_load: no receiver on port %d with pid %d\n", port, pid);
    return 1;
  }

  struct stopper stopper = {pid, stop_us, period_us, 0, 0};
  pthread_t stopper_thread;
  int stopping =
      stop_us > 0 && pthread_create(&stopper_thread, NULL, stop_now_and_then, &stopper) == 0;

  long long start = now_ns();
  long long deadline = start + kGiveUpNs;
  long long sent = 0;
  long long cycle_end = fill > 0 ? 0 : count;
  while (sent < count && now_ns() < deadline) {
    if (fill > 0 && sent == cycle_end) {
      /* A new cycle: continue the receiver until it has drained the last
       * one, then stop it and fill its queue again. */
      if (sent > 0) {
        kill(pid, SIGCONT);
        await_drained(pid, port, deadline);
      }
      kill(pid, SIGSTOP);
      await_stopped(pid, deadline);
      cycle_end = sent + fill < count ? sent + fill : count;
    }
    long long want = cycle_end - sent;
    if (rate > 0) {
      /* Everything due by now, at most one batch; wait for the next one otherwise. */
      long long due = (now_ns() - start) * rate / 1000000000LL + 1;
      if (due > count) {
        due = count;
      }
      want = due - sent;
      if (want <= 0) {
        continue; /* spin: the sender has a core of its own */
      }
    }
    if (want > kBatch) {
      want = kBatch;
    }
    if (request_at >= sent && request_at < sent + want) {
      if (request_at == sent) {
        if (send(fd, "Tesmivar seek", 13, 0) == 13) {
          ++sent;
        }
        continue;
      }
      want = request_at - sent;
    }
    int n = sendmmsg(fd, batch, (unsigned)want, 0);
    if (n > 0) {
      sent += n;
    }
  }
  long long send_end = now_ns();
  if (stopping) {
    atomic_store(&stopper.done, 1);
    pthread_join(stopper_thread, NULL);
  }
  kill(pid, SIGCONT);

  long long end = await_drained(pid, port, deadline);
  long long cpu_after = cpu_ns(pid);
  struct socket_counters after = counters(port);

  printf("sent=%lld elapsed_ns=%lld cpu_ns=%lld drops=%llu send_ns=%lld stopped_ns=%lld\n", sent,
         (end < 0 ? now_ns() : end) - start, cpu_after - cpu_before, after.drops - before.drops,
         send_end - start, stopper.stopped_ns);
  return end >= 0 ? 0 : 1;
}
