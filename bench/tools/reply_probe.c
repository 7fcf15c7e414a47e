/* Times discovery replies for bench/run. Sends "Tesmivar seek" from port 9982
 * to 127.0.0.1:PORT, COUNT times, one after the other, and prints for each the
 * time from the send to the reply's arrival (the kernel's receive time stamp)
 * less the 500 ms pause, and with the responder's PID the growth of its
 * on-CPU time (/proc/PID/schedstat) from before the request until it waits
 * again after the reply:
 *
 *   reply_probe PORT COUNT [PID]
 *
 *   overhead_ns=N reply_bytes=N cpu_ns=N
 *
 * Over loopback the reply arrives when it leaves, so this is the responder's
 * time from the request's arrival to the reply leaving, beyond the pause, plus
 * two loopback hops. A reply that is itself a timing line ("dumps_ns=...",
 * from floor_reply timed) is printed as it is. Each reply is awaited at most
 * 5 s.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "timing.h"

static const long long kPauseNs = 500000000LL;

/* Waits (200 ms at most) until the responder sleeps in its receive again. */
static void await_idle(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  for (int i = 0; pid > 0 && i < 2000; ++i) {
    char buffer[512];
    FILE* f = fopen(path, "r");
    if (f == NULL) {
      return;
    }
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    buffer[n] = '\0';
    char* close_paren = strrchr(buffer, ')');
    if (close_paren != NULL && close_paren[1] == ' ' && close_paren[2] == 'S') {
      return;
    }
    struct timespec pause = {0, 100000};
    nanosleep(&pause, NULL);
  }
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: reply_probe PORT COUNT [PID]\n");
    return 2;
  }
  int port = atoi(argv[1]);
  int count = atoi(argv[2]);
  int pid = argc == 4 ? atoi(argv[3]) : 0;

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  struct sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = htons(9982);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
      bind(fd, (struct sockaddr*)&local, sizeof local) != 0) {
    perror("reply_probe");
    return 1;
  }
  struct sockaddr_in to = local;
  to.sin_port = htons((unsigned short)port);

  for (int i = 0; i < count; ++i) {
    long long cpu_before = cpu_ns(pid);
    struct timespec sent;
    clock_gettime(CLOCK_REALTIME, &sent);
    if (sendto(fd, "Tesmivar seek", 13, 0, (struct sockaddr*)&to, sizeof to) != 13) {
      perror("reply_probe: send");
      return 1;
    }
    struct pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, 5000) != 1) {
      fprintf(stderr, "reply_probe: no reply within 5 s\n");
      return 1;
    }
    static char reply[65536];
    char control[256];
    struct iovec iov = {reply, sizeof reply};
    struct msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &message, 0);
    if (n < 0) {
      perror("reply_probe: receive");
      return 1;
    }
    long long arrived = -1;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c != NULL; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        struct timespec stamp;
        memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        arrived = ns_of(&stamp);
      }
    }
    if (arrived < 0) {
      fprintf(stderr, "reply_probe: no time stamp\n");
      return 1;
    }
    await_idle(pid);
    if (n > 9 && memcmp(reply, "dumps_ns=", 9) == 0) {
      printf("%.*s\n", (int)n, reply);
      fflush(stdout);
      continue;
    }
    printf("overhead_ns=%lld reply_bytes=%zd cpu_ns=%lld\n", arrived - ns_of(&sent) - kPauseNs, n,
           cpu_ns(pid) - cpu_before);
    fflush(stdout);
  }
  return 0;
}
