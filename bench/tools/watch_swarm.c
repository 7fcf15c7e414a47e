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

enum { kChunk = 1024, kMaxCount = 65535, kPayload = 64 };

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void sleep_until(long long when) {
  long long left = when - now_ns();
  if (left > 0) {
    struct timespec t = {left / 1000000000LL, left % 1000000000LL};
    nanosleep(&t, NULL);
  }
}

static long long cpu_ns(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/schedstat", (int)pid);
  FILE* f = fopen(path, "r");
  long long ns = -1;
  if (f != NULL) {
    if (fscanf(f, "%lld", &ns) != 1) {
      ns = -1;
    }
    fclose(f);
  }
  return ns;
}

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

static int enter(const char* ns) {
  char path[256];
  snprintf(path, sizeof path, "/run/netns/%s", ns);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  return fd >= 0 && setns(fd, CLONE_NEWNET) == 0 ? 0 : -1;
}

/* Device number `identity` (from 1): its hardware address and an IPv4
 * address of 198.18.0.0/15, the range set aside for benchmarks (text only). */
static size_t answer_of(char* out, int identity) {
  return (size_t)snprintf(out, kPayload,
                          "zozoVud mac: 02:00:00:%02x:%02x:%02x,  ip: 198.%d.%d.%d\r\n",
                          identity >> 16 & 0xff, identity >> 8 & 0xff, identity & 0xff,
                          18 + (identity >> 16 & 1), identity >> 8 & 0xff, identity & 0xff);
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
  if (count < 1 || count > kMaxCount || churn < 0 || churn > 100 || rounds_wanted < 1 || warm < 0 ||
      warm >= rounds_wanted) {
    fprintf(stderr, "watch_swarm: COUNT 1..%d, CHURN 0..100, ROUNDS > WARM >= 0\n", kMaxCount);
    return 2;
  }

  const pid_t child = fork();
  if (child == 0) {
    int out = open(argv[7], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(argv[8], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (enter(argv[1]) != 0 || out < 0 || err < 0) {
      _exit(126);
    }
    dup2(out, 1);
    dup2(err, 2);
    execvp(argv[10], argv + 10);
    _exit(127);
  }
  if (child < 0 || enter(argv[2]) != 0) {
    perror("watch_swarm");
    return 1;
  }

  const int sender = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int sndbuf = 64 << 20;
  const int on = 1;
  setsockopt(sender, SOL_SOCKET, SO_SNDBUFFORCE, &sndbuf, sizeof sndbuf);
  if (setsockopt(sender, IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on) != 0) {
    perror("watch_swarm: IPV6_FREEBIND");
    kill(child, SIGKILL);
    return 1;
  }
  struct mmsghdr* messages = calloc((size_t)count, sizeof *messages);
  struct iovec* vectors = calloc((size_t)count, sizeof *vectors);
  char(*payloads)[kPayload] = calloc((size_t)count, sizeof *payloads);
  union control {
    char bytes[CMSG_SPACE(sizeof(struct in6_pktinfo))];
    struct cmsghdr align;
  }* controls = calloc((size_t)count, sizeof *controls);
  struct sockaddr_in6 to = {.sin6_family = AF_INET6, .sin6_port = htons(9982)};
  inet_pton(AF_INET6, "2001:db8::2", &to.sin6_addr);
  int next_identity = 1;
  for (int i = 0; i < count; ++i) {
    const int n = i + 1;
    vectors[i].iov_base = payloads[i];
    vectors[i].iov_len = answer_of(payloads[i], next_identity++);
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
        to.sin6_addr = from.sin6_addr;
        last = now_ns();
      } else if (poll(&waiting, 1, 50) != 1) {
        break;
      }
    }
    const long long answer_at = last + 500000000LL;
    sleep_until(answer_at);
    if (rounds == warm) {
      rss_warm = rss_kb(child);
      fds_warm = descriptors(child);
      cpu_warm = cpu_ns(child);
    }
    if (rounds >= warm && (rounds - warm) % 100 == 0) {
      fprintf(stderr, "%d\t%lld\t%d\n", rounds, rss_kb(child), descriptors(child));
    }
    for (int first = 0; first < count; first += kChunk) {
      const int n = count - first < kChunk ? count - first : kChunk;
      const int went = sendmmsg(sender, messages + first, (unsigned)n, 0);
      sent += went > 0 ? went : 0;
    }
    ++rounds;
    for (int k = 0; k < count * churn / 100; ++k) {
      vectors[replaced].iov_len = answer_of(payloads[replaced], next_identity++);
      replaced = (replaced + 1) % count;
    }
  }
  /* The last round's answers are collected before the end is measured. */
  usleep(2500000);
  const long long rss_end = rss_kb(child);
  const int fds_end = descriptors(child);
  const long long cpu_end = cpu_ns(child);
  const long long drops = drops_of(child);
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
