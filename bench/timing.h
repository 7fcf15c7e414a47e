/*
 * Clock and CPU-time readings shared by the bench's C programs.
 */
#ifndef DISCOVERYD_BENCH_TIMING_H
#define DISCOVERYD_BENCH_TIMING_H

#include <stdio.h>
#include <time.h>

static inline long long ns_of(const struct timespec* t) {
  return (long long)t->tv_sec * 1000000000LL + t->tv_nsec;
}

/* CLOCK_MONOTONIC in nanoseconds. */
static inline long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return ns_of(&t);
}

/* Sleeps NS nanoseconds; nothing when NS is not positive. */
static inline void sleep_ns(long long ns) {
  if (ns > 0) {
    struct timespec t = {ns / 1000000000LL, ns % 1000000000LL};
    nanosleep(&t, NULL);
  }
}

/* The on-CPU time of process PID in nanoseconds, user and system together
 * (the first field of /proc/PID/schedstat); -1 when it cannot be read, as
 * when the process is gone. */
static inline long long cpu_ns(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/schedstat", pid);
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

#endif
