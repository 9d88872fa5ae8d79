// machine_platform.h - what the virtual DOS machine needs from the operating system: the
// local time broken down (clock services, the CMOS clock), directory listings with the
// facts a DOS search shows (find first and find next), file stamps and disk space.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PlatformLocalTime {
  int Year, Month, Day, WeekDay;  // month 1-12, week day 0 = Sunday
  int Hour, Minute, Second, Hundredths;
};
void PlatformGetLocalTime(PlatformLocalTime* t);

struct PlatformDirectoryEntry {
  std::string Name;
  bool IsDirectory;
  bool ReadOnly;
  uint64_t Size;
  int64_t ModifiedTime;  // seconds since 1970, UTC
};
// The entries of a directory (host path after the path rules), "." and ".." included;
// false when it cannot be read.
bool PlatformListDirectory(const char* directory, std::vector<PlatformDirectoryEntry>* entries);
// Local broken-down time of a calendar time, as DOS file stamps give it.
void PlatformLocalTimeOf(int64_t calendarTime, PlatformLocalTime* t);

// The modification time of an open file (seconds since 1970), and setting it from a
// local broken-down time (the stream is flushed first, so later writes of what it held
// do not move the time again). False when the system refuses.
bool PlatformFileModifiedTime(FILE* f, int64_t* modified);
bool PlatformSetFileModifiedTime(FILE* f, const PlatformLocalTime& t);

// Size and free space, in bytes, of the file system that holds directory (host path
// after the path rules); false when it cannot be asked.
bool PlatformDiskSpace(const char* directory, uint64_t* total, uint64_t* available);

// Runs fn(arg) and gives true; gives false when fn ended by aborting the process (what
// the CPU emulator does with some instructions it cannot translate), so the caller can
// throw away what fn was working on and go on.
bool PlatformRunCatchingAbort(void (*fn)(void*), void* arg);

// The address of symbol in the first of the shared libraries named that loads (loaded
// once, at the first request), or null. The CPU emulator is loaded this way, so a run
// that never executes machine code does not pay for loading it. What the library writes
// to standard error is discarded where the system allows it (glibc).
void* PlatformLibrarySymbol(const char* const* libraries, const char* symbol);
