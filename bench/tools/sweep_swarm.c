/* Plays the few devices of a mostly silent network for the onlink section of
 * bench/run and times the sweep that asks it. COUNT devices, 2001:db8:1::1
 * and up (swarm.h), answer every round of requests as devices do: 500 ms
 * after the last request of the round (a round ends 300 ms after its last
 * request), all at once, each from its own address, to the source of that
 * request. Every request that reaches port 9981 in SWARM_NS is counted,
 * whatever its destination (one address, or the all-nodes multicast).
 *
 *   sweep_swarm CLIENT_NS SWARM_NS COUNT OUT ERR -- COMMAND [ARG...]
 *
 * COMMAND runs in CLIENT_NS with standard output to OUT and standard error
 * to ERR. Prints one tab-separated line when it has ended:
 *   requests first_ns last_ns wall_ns answers status
 * first_ns and last_ns: when the first and the last request arrived, from
 * COMMAND's start; wall_ns: COMMAND's start to its end (within 10 ms);
 * answers: the datagrams the swarm sent; status: COMMAND's exit status.
 * Every wait is bounded (300 s in all).
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "swarm.h"
#include "timing.h"

enum { kBatch = 64 };

int main(int argc, char** argv) {
  if (argc < 8 || strcmp(argv[6], "--") != 0) {
    fprintf(stderr, "usage: sweep_swarm CLIENT_NS SWARM_NS COUNT OUT ERR -- COMMAND...\n");
    return 2;
  }
  const int count = atoi(argv[3]);
  if (count < 1 || count > kSwarmMaxCount) {
    fprintf(stderr, "sweep_swarm: COUNT from 1 to %d\n", kSwarmMaxCount);
    return 2;
  }
  /* The swarm listens before the command can ask. */
  if (swarm_enter(argv[2]) != 0) {
    perror("sweep_swarm: swarm namespace");
    return 1;
  }
  struct swarm swarm;
  if (swarm_open(&swarm, count) != 0) {
    return 1;
  }
  const int requests = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int queue = 64 << 20;
  setsockopt(requests, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue);
  struct sockaddr_in6 any = {.sin6_family = AF_INET6, .sin6_port = htons(9981)};
  if (requests < 0 || bind(requests, (struct sockaddr*)&any, sizeof any) != 0) {
    perror("sweep_swarm: request socket");
    return 1;
  }

  const long long start = now_ns();
  const pid_t child = swarm_start(argv[1], argv[4], argv[5], argv + 7);
  if (child < 0) {
    perror("sweep_swarm: fork");
    return 1;
  }
  const long long give_up = start + 300LL * 1000000000LL;
  long long received = 0;
  long long first = -1;
  long long last = -1;      /* the latest request */
  long long answer_at = -1; /* the end of the round being answered */
  long long answers = 0;
  long long ended = -1;
  int status = 0;
  char bytes[kBatch][64];
  struct iovec vectors[kBatch];
  struct sockaddr_in6 from[kBatch];
  struct mmsghdr messages[kBatch];
  while (ended < 0) {
    const long long now = now_ns();
    if (now > give_up) {
      kill(child, SIGKILL);
    }
    if (waitpid(child, &status, WNOHANG) == child) {
      ended = now_ns();
      break;
    }
    if (last >= 0 && answer_at < last && now - last >= 300000000LL) {
      answer_at = last; /* the round ended: answer it half a second after its last request */
      sleep_ns(last + 500000000LL - now_ns());
      answers += swarm_send(&swarm);
      continue;
    }
    struct pollfd waiting = {requests, POLLIN, 0};
    if (poll(&waiting, 1, 10) != 1) {
      continue;
    }
    memset(messages, 0, sizeof messages);
    for (int i = 0; i < kBatch; ++i) {
      vectors[i] = (struct iovec){bytes[i], sizeof bytes[i]};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &from[i];
      messages[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    const int got = recvmmsg(requests, messages, kBatch, MSG_DONTWAIT, NULL);
    if (got > 0) {
      const long long at = now_ns() - start;
      first = first < 0 ? at : first;
      last = at + start;
      received += got;
      swarm.to.sin6_addr = from[got - 1].sin6_addr;
    }
  }
  printf("%lld\t%lld\t%lld\t%lld\t%lld\t%d\n", received, first, last < 0 ? -1 : last - start,
         ended - start, answers, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
