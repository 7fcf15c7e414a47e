/* The floor of a discovery reply: the same route-netlink dumps the service
 * makes for one reply (links, addresses, links again), done bare: one netlink
 * socket for all three, the messages walked in place with the kernel's macros,
 * the first hardware address and the IPv4 addresses written straight into the
 * reply text.
 *
 *   floor_reply dumps ROUNDS [PAUSE_MS]
 *                              times ROUNDS rounds of the three dumps, each
 *                              after a pause (default none), and prints one
 *                              line per round:
 *                              dumps_ns=N cpu_ns=N reply_bytes=N ipv4=N
 *   floor_reply serve PORT     a bare responder: recvfrom, log line, and for
 *                              "Tesmivar seek" a 500 ms pause, the three dumps
 *                              and one reply datagram to port 9982
 *   floor_reply timed PORT     the same responder, but the three dumps are
 *                              timed in-process (CLOCK_MONOTONIC and
 *                              CLOCK_PROCESS_CPUTIME_ID) and the reply carries
 *                              that line instead of the reply text; so the
 *                              bare dumps are measured in a long-running
 *                              process woken the same way as the responders
 */
#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kBufferSize = 64 * 1024, kReplySize = 60 * 1024 };

static char buffer[kBufferSize];

struct reply_text {
  char text[kReplySize];
  size_t length;
  int have_mac;
  size_t ip_count;
};

static void append(struct reply_text* r, const char* bytes, size_t n) {
  if (r->length + n <= sizeof r->text) {
    memcpy(r->text + r->length, bytes, n);
    r->length += n;
  }
}

static void on_link(struct reply_text* r, struct nlmsghdr* h) {
  if (r == NULL || r->have_mac) {
    return;
  }
  struct ifinfomsg* info = NLMSG_DATA(h);
  int left = (int)IFLA_PAYLOAD(h);
  for (struct rtattr* a = IFLA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    if (a->rta_type != IFLA_ADDRESS) {
      continue;
    }
    const unsigned char* mac = RTA_DATA(a);
    size_t n = RTA_PAYLOAD(a);
    int nonzero = 0;
    for (size_t i = 0; i < n; ++i) {
      nonzero |= mac[i];
    }
    if (!nonzero) {
      return;
    }
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
      char pair[3] = {':', hex[mac[i] >> 4], hex[mac[i] & 15]};
      append(r, i == 0 ? pair + 1 : pair, i == 0 ? 2 : 3);
    }
    r->have_mac = 1;
    return;
  }
}

static void on_addr(struct reply_text* r, struct nlmsghdr* h) {
  struct ifaddrmsg* info = NLMSG_DATA(h);
  if (r == NULL || info->ifa_family != AF_INET) {
    return;
  }
  const unsigned char* own = NULL;
  int left = (int)IFA_PAYLOAD(h);
  for (struct rtattr* a = IFA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    if (RTA_PAYLOAD(a) == 4 &&
        (a->rta_type == IFA_LOCAL || (a->rta_type == IFA_ADDRESS && own == NULL))) {
      own = RTA_DATA(a);
    }
  }
  if (own == NULL || own[0] == 127) {
    return;
  }
  char text[20];
  int n = snprintf(text, sizeof text, "%s%u.%u.%u.%u", r->ip_count > 0 ? "," : "", own[0], own[1],
                   own[2], own[3]);
  append(r, text, (size_t)n);
  ++r->ip_count;
}

/* One dump on `fd`; every RTM_NEW* message goes to `handle`. 0 on success. */
static int dump(int fd, unsigned short type, unsigned seq, struct reply_text* r,
                void (*handle)(struct reply_text*, struct nlmsghdr*)) {
  struct {
    struct nlmsghdr header;
    struct ifinfomsg body; /* zero; the larger of the two requests' fixed parts */
  } request;
  memset(&request, 0, sizeof request);
  request.header.nlmsg_len =
      NLMSG_LENGTH(type == RTM_GETLINK ? sizeof(struct ifinfomsg) : sizeof(struct ifaddrmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  if (send(fd, &request, request.header.nlmsg_len, 0) < 0) {
    return -1;
  }
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      return -1;
    }
    int left = (int)n;
    for (struct nlmsghdr* h = (struct nlmsghdr*)buffer; NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != seq) {
        continue;
      }
      if (h->nlmsg_type == NLMSG_DONE) {
        return 0;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        return -1;
      }
      handle(r, h);
    }
  }
}

static int open_route_socket(void) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  struct sockaddr_nl local;
  memset(&local, 0, sizeof local);
  local.nl_family = AF_NETLINK;
  if (fd < 0 || bind(fd, (struct sockaddr*)&local, sizeof local) != 0) {
    perror("floor_reply: netlink");
    exit(1);
  }
  return fd;
}

/* The three dumps of one reply, in the service's order. */
static int three_dumps(struct reply_text* r, unsigned* seq) {
  int fd = open_route_socket();
  int failed = dump(fd, RTM_GETLINK, ++*seq, r, on_link) != 0;
  append(r, ",  ip: ", 7);
  failed |= dump(fd, RTM_GETADDR, ++*seq, r, on_addr) != 0;
  failed |= dump(fd, RTM_GETLINK, ++*seq, NULL, on_link) != 0;
  close(fd);
  append(r, "\r\n", 2);
  return failed ? -1 : 0;
}

static long long clock_ns(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static struct reply_text reply;

static int time_dumps(int rounds, int pause_ms) {
  unsigned seq = 0;
  for (int i = 0; i < rounds; ++i) {
    struct timespec pause = {pause_ms / 1000, (long)(pause_ms % 1000) * 1000000L};
    if (pause_ms > 0) {
      nanosleep(&pause, NULL);
    }
    reply.length = 0;
    reply.have_mac = 0;
    reply.ip_count = 0;
    append(&reply, "zozoVud mac: ", 13);
    long long start = clock_ns(CLOCK_MONOTONIC);
    long long cpu_start = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
    if (three_dumps(&reply, &seq) != 0) {
      fprintf(stderr, "floor_reply: dump failed\n");
      return 1;
    }
    long long cpu = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    printf("dumps_ns=%lld cpu_ns=%lld reply_bytes=%zu ipv4=%zu\n",
           clock_ns(CLOCK_MONOTONIC) - start, cpu, reply.length, reply.ip_count);
  }
  return 0;
}

static int serve(int port, int timed) {
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  int off = 0;
  struct sockaddr_in6 local;
  memset(&local, 0, sizeof local);
  local.sin6_family = AF_INET6;
  local.sin6_port = htons((unsigned short)port);
  if (fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      bind(fd, (struct sockaddr*)&local, sizeof local) != 0) {
    perror("floor_reply");
    return 1;
  }
  unsigned seq = 0;
  for (;;) {
    char data[1024];
    char line[1024 + 80];
    struct sockaddr_in6 from;
    socklen_t from_length = sizeof from;
    ssize_t n = recvfrom(fd, data, sizeof data, 0, (struct sockaddr*)&from, &from_length);
    if (n < 0) {
      continue;
    }
    char host[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &from.sin6_addr, host, sizeof host);
    int length =
        snprintf(line, sizeof line - (size_t)n - 1, "<%s:%u> ", host, ntohs(from.sin6_port));
    memcpy(line + length, data, (size_t)n);
    line[length + n] = '\n';
    (void)!write(STDOUT_FILENO, line, (size_t)length + (size_t)n + 1);
    if (n != 13 || memcmp(data, "Tesmivar seek", 13) != 0) {
      continue;
    }

    struct timespec pause = {0, 500000000L};
    nanosleep(&pause, NULL);
    int v4 = IN6_IS_ADDR_V4MAPPED(&from.sin6_addr);
    int out = socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
    struct sockaddr_in to4;
    memset(&to4, 0, sizeof to4);
    to4.sin_family = AF_INET;
    to4.sin_port = htons(9982);
    memcpy(&to4.sin_addr, &from.sin6_addr.s6_addr[12], 4);
    struct sockaddr_in6 to6 = from;
    to6.sin6_port = htons(9982);
    int connected = v4 ? connect(out, (struct sockaddr*)&to4, sizeof to4)
                       : connect(out, (struct sockaddr*)&to6, sizeof to6);
    if (out >= 0 && connected == 0) {
      reply.length = 0;
      reply.have_mac = 0;
      reply.ip_count = 0;
      append(&reply, "zozoVud mac: ", 13);
      long long start = clock_ns(CLOCK_MONOTONIC);
      long long cpu_start = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
      three_dumps(&reply, &seq);
      long long cpu = clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
      long long wall = clock_ns(CLOCK_MONOTONIC) - start;
      if (timed) {
        char timing[128];
        int n_timing =
            snprintf(timing, sizeof timing, "dumps_ns=%lld cpu_ns=%lld reply_bytes=%zu ipv4=%zu",
                     wall, cpu, reply.length, reply.ip_count);
        (void)!write(out, timing, (size_t)n_timing);
      } else {
        (void)!write(out, reply.text, reply.length);
      }
    }
    if (out >= 0) {
      close(out);
    }
  }
}

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && strcmp(argv[1], "dumps") == 0) {
    return time_dumps(atoi(argv[2]), argc == 4 ? atoi(argv[3]) : 0);
  }
  if (argc == 3 && strcmp(argv[1], "serve") == 0) {
    return serve(atoi(argv[2]), 0);
  }
  if (argc == 3 && strcmp(argv[1], "timed") == 0) {
    return serve(atoi(argv[2]), 1);
  }
  fprintf(stderr, "usage: floor_reply dumps ROUNDS [PAUSE_MS] | floor_reply serve|timed PORT\n");
  return 2;
}
