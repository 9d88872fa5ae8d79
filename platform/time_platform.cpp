// time_platform.cpp - the clocks of time_platform.h on POSIX.
#include "platform/time_platform.h"

#include <sys/time.h>
#include <time.h>

#include <cerrno>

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

// An absolute deadline on the steady clock, so a signal that interrupts the sleep
// neither shortens nor lengthens it.
void PlatformSleepMilliseconds(int64_t milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += time_t(milliseconds / 1000);
  deadline.tv_nsec += long(milliseconds % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
}
