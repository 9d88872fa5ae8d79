// time_platform.cpp - the clocks of time_platform.h on POSIX.
#include "platform/time_platform.h"

#include <sys/time.h>
#include <time.h>

int64_t PlatformCalendarTime() { return int64_t(time(nullptr)); }

void PlatformTimeOfDay(int* seconds, int* hundredths) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  time_t t = now.tv_sec;
  struct tm local;
  *seconds = localtime_r(&t, &local) ? local.tm_sec : int(t % 60);
  *hundredths = int(now.tv_usec / 10000);
}

int64_t PlatformSteadyHundredths() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 100 + now.tv_nsec / 10000000;
}
