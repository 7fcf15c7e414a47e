/* Plays a changing swarm of devices for the watch section of bench/run and
 * measures a long-running discover -watch. COUNT devices, 2001:db8:1::1 and
 * up, answer every round of requests all at once, 500 ms after its last
 * request, as answer_swarm's do (one sendmmsg burst from one socket, each
 * datagram from its own address). After each burst CHURN percent of them are
 * replaced by new devices: a new hardware address and IPv4 address at the
 * same sender address, so that every round some devices appear and others
 * stop answering for good.
 *
 *   watch_swarm CLIENT_NS SWARM_NS COUNT CHURN ROUNDS WARM OUT ERR -- COMMAND [ARG...]
 *
 * COMMAND runs in CLIENT_NS with standard output to OUT and standard error
 * to ERR; it is sent SIGINT after ROUNDS bursts and must end by itself.
 *
 * Prints one tab-separated line:
 *   rounds sent rss_warm_kb rss_end_kb fds_warm fds_end cpu_warm_ns cpu_end_ns
 *   kernel_drops status stop_ms
 * *_warm is read just before burst WARM + 1 (after WARM rounds), *_end just
 * before SIGINT: VmRSS from /proc/PID/status, the entries of /proc/PID/fd,
 * on-CPU time from /proc/PID/schedstat. kernel_drops is the drop counter of
 * its port 9982 socket at the end, status its exit status, stop_ms the time
 * from SIGINT to its end. Every wait is bounded.
 *
 * Every 100 rounds from WARM on it also writes a line to standard error:
 *   round rss_kb fds
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "swarm.h"
#include "timing.h"

static long long rss_kb(pid_t pid) {
  char path[64];
  char line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  FILE* f = fopen(path, "r");
  long long kb = -1;
  while (f != NULL && fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, "VmRSS:", 6) == 0) {
      kb = atoll(line + 6);
    }
  }
  if (f != NULL) {
    fclose(f);
  }
  return kb;
}

static int descriptors(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/fd", (int)pid);
  DIR* dir = opendir(path);
  int count = 0;
  if (dir == NULL) {
    return -1;
  }
  for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    count += entry->d_name[0] != '.';
  }
  closedir(dir);
  return count;
}

int main(int argc, char** argv) {
  if (argc < 11 || strcmp(argv[9], "--") != 0) {
    fprintf(
        stderr,
        "usage: watch_swarm CLIENT_NS SWARM_NS COUNT CHURN ROUNDS WARM OUT ERR -- COMMAND...\n");
    return 2;
  }
  const int count = atoi(argv[3]);
  const int churn = atoi(argv[4]);
  const int rounds_wanted = atoi(argv[5]);
  const int warm = atoi(argv[6]);
  if (count < 1 || count > kSwarmMaxCount || churn < 0 || churn > 100 || rounds_wanted < 1 ||
      warm < 0 || warm >= rounds_wanted) {
    fprintf(stderr, "watch_swarm: COUNT 1..%d, CHURN 0..100, ROUNDS > WARM >= 0\n", kSwarmMaxCount);
    return 2;
  }

  const pid_t child = swarm_start(argv[1], argv[7], argv[8], argv + 10);
  if (child < 0 || swarm_enter(argv[2]) != 0) {
    perror("watch_swarm");
    return 1;
  }
  struct swarm swarm;
  if (swarm_open(&swarm, count) != 0) {
    kill(child, SIGKILL);
    return 1;
  }
  int next_identity = count + 1;
  const int requests = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in6 any = {.sin6_family = AF_INET6, .sin6_port = htons(9981)};
  if (requests < 0 || bind(requests, (struct sockaddr*)&any, sizeof any) != 0) {
    perror("watch_swarm: request socket");
    kill(child, SIGKILL);
    return 1;
  }

  const long long give_up = now_ns() + 3600LL * 1000000000LL;
  long long rss_warm = -1, cpu_warm = -1;
  int fds_warm = -1;
  long long sent = 0;
  int rounds = 0;
  int replaced = 0; /* the next slot to get a new device */
  int status = 0;
  int reaped = 0;
  while (rounds < rounds_wanted && now_ns() < give_up) {
    if (waitpid(child, &status, WNOHANG) == child) {
      reaped = 1;
      break;
    }
    /* A round's requests come within a few milliseconds (one sweep); a
     * device answers 500 ms after its request, so the burst follows 500 ms
     * after the last one, the round's end being 50 ms without a request. */
    struct pollfd waiting = {requests, POLLIN, 0};
    if (poll(&waiting, 1, 200) != 1) {
      continue;
    }
    long long last = now_ns();
    for (;;) {
      char bytes[64];
      struct sockaddr_in6 from;
      socklen_t length = sizeof from;
      if (recvfrom(requests, bytes, sizeof bytes, MSG_DONTWAIT, (struct sockaddr*)&from, &length) >
          0) {
        swarm.to.sin6_addr = from.sin6_addr;
        last = now_ns();
      } else if (poll(&waiting, 1, 50) != 1) {
        break;
      }
    }
    const long long answer_at = last + 500000000LL;
    sleep_ns(answer_at - now_ns());
    if (rounds == warm) {
      rss_warm = rss_kb(child);
      fds_warm = descriptors(child);
      cpu_warm = cpu_ns(child);
    }
    if (rounds >= warm && (rounds - warm) % 100 == 0) {
      fprintf(stderr, "%d\t%lld\t%d\n", rounds, rss_kb(child), descriptors(child));
    }
    sent += swarm_send(&swarm);
    ++rounds;
    for (int k = 0; k < count * churn / 100; ++k) {
      swarm_answer_as(&swarm, replaced, next_identity++);
      replaced = (replaced + 1) % count;
    }
  }
  /* The last round's answers are collected before the end is measured. */
  usleep(2500000);
  const long long rss_end = rss_kb(child);
  const int fds_end = descriptors(child);
  const long long cpu_end = cpu_ns(child);
  const long long drops = swarm_drops_of(child);
  long long stopped_ms = -1;
  if (!reaped) {
    const long long asked = now_ns();
    kill(child, SIGINT);
    const long long deadline = asked + 10LL * 1000000000LL;
    while (now_ns() < deadline && waitpid(child, &status, WNOHANG) != child) {
      usleep(1000);
    }
    if (now_ns() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    } else {
      stopped_ms = (now_ns() - asked) / 1000000LL;
    }
  }
  printf("%d\t%lld\t%lld\t%lld\t%d\t%d\t%lld\t%lld\t%lld\t%d\t%lld\n", rounds, sent, rss_warm,
         rss_end, fds_warm, fds_end, cpu_warm, cpu_end, drops,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), stopped_ms);
  return 0;
}
