// time_platform.h - the clocks the library reads: calendar time, the time of day that
// DOS reports in hundredths of a second, and a steady clock for measuring intervals.
#pragma once
#include <cstdint>

int64_t PlatformCalendarTime();  // seconds since 1970-01-01 00:00 UTC
// Seconds of the current minute and hundredths of the current second, local time.
void PlatformTimeOfDay(int* seconds, int* hundredths);
int64_t PlatformSteadyHundredths();  // never goes back; origin arbitrary
// Sleeps (without using the processor) for at least the given time; 0 or less returns.
void PlatformSleepMilliseconds(int64_t milliseconds);
