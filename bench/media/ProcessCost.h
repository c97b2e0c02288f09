// What the benchmarks of keeping streams read of their own process: the CPU
// it used so far and its peak memory.
#pragma once

#include <sys/resource.h>

namespace ravo::bench {

// User and system CPU of the process so far, in seconds.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// The most memory the process has held at once, in kilobytes.
inline long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace ravo::bench
