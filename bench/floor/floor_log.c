/* The floor of the per-datagram cost: the least a logging UDP responder can
 * do for one datagram. A dual-stack socket, one recvfrom of up to 1024 bytes,
 * "<addr:port> bytes\n" formatted by hand, one write to standard output.
 * No reply, no request test, no error text: anything less would not log.
 *
 *   floor_log PORT [RCVBUF]
 *
 * RCVBUF, when given, is asked for with SO_RCVBUF, so that the floor can be
 * compared with the same receive queue as discoveryd's.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char* put_decimal(char* out, unsigned value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) {
    *out++ = digits[--n];
  }
  return out;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: floor_log PORT [RCVBUF]\n");
    return 2;
  }
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (argc == 3) {
    int size = atoi(argv[2]);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
      perror("floor_log: SO_RCVBUF");
      return 1;
    }
  }
  int off = 0;
  struct sockaddr_in6 local;
  memset(&local, 0, sizeof local);
  local.sin6_family = AF_INET6;
  local.sin6_port = htons((unsigned short)atoi(argv[1]));
  if (fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      bind(fd, (struct sockaddr*)&local, sizeof local) != 0) {
    perror("floor_log");
    return 1;
  }
  for (;;) {
    char data[1024];
    char line[1024 + 80];
    struct sockaddr_in6 from;
    socklen_t from_length = sizeof from;
    ssize_t n = recvfrom(fd, data, sizeof data, 0, (struct sockaddr*)&from, &from_length);
    if (n < 0) {
      n = 0;
    }
    char* p = line;
    *p++ = '<';
    const unsigned char* a = from.sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&from.sin6_addr)) {
      for (int i = 12; i < 16; ++i) {
        if (i > 12) {
          *p++ = '.';
        }
        p = put_decimal(p, a[i]);
      }
    } else {
      *p++ = '[';
      inet_ntop(AF_INET6, a, p, INET6_ADDRSTRLEN);
      p += strlen(p);
      *p++ = ']';
    }
    *p++ = ':';
    p = put_decimal(p, ntohs(from.sin6_port));
    *p++ = '>';
    *p++ = ' ';
    memcpy(p, data, (size_t)n);
    p += n;
    *p++ = '\n';
    (void)!write(STDOUT_FILENO, line, (size_t)(p - line));
  }
}
