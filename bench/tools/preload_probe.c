/* A preload library for bench/run, for a dynamically linked receiver:
 *
 *   LD_PRELOAD=preload_probe.so [PROBE_RCVBUF_CAP=N|none] RECEIVER ...
 *
 * - Counts the calls of the allocation functions (malloc, calloc, realloc,
 *   posix_memalign, aligned_alloc, memalign, valloc; operator new goes
 *   through malloc). On SIGUSR2 it writes "allocations=N\n" to standard
 *   error, so a bench reads the count before and after a load.
 * - With PROBE_RCVBUF_CAP=N, an SO_RCVBUF request larger than N bytes is
 *   cut to N: the receiver then gets what it would get with
 *   net.core.rmem_max = N, without changing that system-wide setting. With
 *   PROBE_RCVBUF_CAP=none the request is skipped (and reported as done), so
 *   the socket keeps the default queue of net.core.rmem_default.
 *
 * Built by bench/CMakeLists.txt (target preload_probe).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_ulong allocations;

void* malloc(size_t size) {
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

void* valloc(size_t size) {
  return memalign((size_t)sysconf(_SC_PAGESIZE), size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
  void* pointer = memalign(alignment, size);
  if (pointer == NULL) {
    return 12; /* ENOMEM */
  }
  *result = pointer;
  return 0;
}

static void report(int signal_number) {
  (void)signal_number;
  char text[48] = "allocations=";
  char digits[24];
  unsigned long value = atomic_load(&allocations);
  int n = 0;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  size_t length = strlen(text);
  while (n > 0) {
    text[length++] = digits[--n];
  }
  text[length++] = '\n';
  (void)!write(STDERR_FILENO, text, length);
}

__attribute__((constructor)) static void install(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = report;
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR2, &action, NULL);
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  static int (*next)(int, int, int, const void*, socklen_t);
  if (next == NULL) {
    next = (int (*)(int, int, int, const void*, socklen_t))dlsym(RTLD_NEXT, "setsockopt");
  }
  const char* cap = getenv("PROBE_RCVBUF_CAP");
  if (cap != NULL && level == SOL_SOCKET && name == SO_RCVBUF && length == sizeof(int)) {
    if (strcmp(cap, "none") == 0) {
      return 0;
    }
    int asked;
    memcpy(&asked, value, sizeof asked);
    int limit = atoi(cap);
    if (asked > limit) {
      return next(fd, level, name, &limit, sizeof limit);
    }
  }
  return next(fd, level, name, value, length);
}
