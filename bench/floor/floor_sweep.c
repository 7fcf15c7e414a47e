/*
 * The least a sweep can do: the 13-byte request to every address of
 * 2001:db8:1::/112 (65,536 of them) through one IPv6 socket, 64 per sendmmsg
 * call, unpaced. Prints its own CPU time (user and system) in nanoseconds, so
 * that bench/sweep-cpu can set discover's CPU per request beside it.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>

#define BATCH 64
#define HOSTS 65536

int main(void) {
  static const char request[] = "Tesmivar seek";
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) {
    perror("socket");
    return 1;
  }
  struct sockaddr_in6 to[BATCH];
  struct mmsghdr messages[BATCH];
  struct iovec payload = {(void*)request, sizeof request - 1};
  long failed = 0;
  for (int host = 0; host < HOSTS; host += BATCH) {
    memset(messages, 0, sizeof messages);
    for (int i = 0; i < BATCH; ++i) {
      memset(&to[i], 0, sizeof to[i]);
      to[i].sin6_family = AF_INET6;
      to[i].sin6_port = htons(9981);
      inet_pton(AF_INET6, "2001:db8:1::", &to[i].sin6_addr);
      to[i].sin6_addr.s6_addr[14] = (unsigned char)((host + i) >> 8);
      to[i].sin6_addr.s6_addr[15] = (unsigned char)(host + i);
      messages[i].msg_hdr.msg_name = &to[i];
      messages[i].msg_hdr.msg_namelen = sizeof to[i];
      messages[i].msg_hdr.msg_iov = &payload;
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (int at = 0; at < BATCH;) {
      int sent = sendmmsg(fd, messages + at, BATCH - at, 0);
      if (sent <= 0) {
        ++failed;
        ++at;
      } else {
        at += sent;
      }
    }
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  long long ns = (long long)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                 (long long)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL;
  printf("%lld %ld\n", ns, failed);
  return 0;
}
