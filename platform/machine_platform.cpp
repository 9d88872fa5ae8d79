// machine_platform.cpp - local time and directory listings for the virtual DOS machine.
#include "platform/machine_platform.h"

#include <dlfcn.h>

#include <dirent.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

static void FromTm(const struct tm& tm, PlatformLocalTime* t) {
  t->Year = tm.tm_year + 1900;
  t->Month = tm.tm_mon + 1;
  t->Day = tm.tm_mday;
  t->WeekDay = tm.tm_wday;
  t->Hour = tm.tm_hour;
  t->Minute = tm.tm_min;
  t->Second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  t->Hundredths = 0;
}

void PlatformGetLocalTime(PlatformLocalTime* t) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  time_t seconds = now.tv_sec;
  struct tm tm;
  localtime_r(&seconds, &tm);
  FromTm(tm, t);
  t->Hundredths = int(now.tv_usec / 10000);
}

void PlatformLocalTimeOf(int64_t calendarTime, PlatformLocalTime* t) {
  time_t seconds = time_t(calendarTime);
  struct tm tm;
  if (!localtime_r(&seconds, &tm)) {
    *t = PlatformLocalTime{1980, 1, 1, 2, 0, 0, 0, 0};
    return;
  }
  FromTm(tm, t);
}

bool PlatformListDirectory(const char* directory, std::vector<PlatformDirectoryEntry>* entries) {
  std::string dir;
  if (!PlatformResolvePath(directory && *directory ? directory : ".", &dir)) return false;
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (struct dirent* e = readdir(d)) {
    PlatformDirectoryEntry entry;
    entry.Name = e->d_name;
    std::string path = dir + "/" + entry.Name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    entry.IsDirectory = S_ISDIR(st.st_mode);
    entry.ReadOnly = access(path.c_str(), W_OK) != 0;
    entry.Size = uint64_t(st.st_size);
    entry.ModifiedTime = int64_t(st.st_mtime);
    entries->push_back(entry);
  }
  closedir(d);
  return true;
}

static sigjmp_buf* g_abortEscape;

static void OnAbort(int) {
  if (g_abortEscape) siglongjmp(*g_abortEscape, 1);
}

bool PlatformRunCatchingAbort(void (*fn)(void*), void* arg) {
  struct sigaction action = {}, saved;
  action.sa_handler = OnAbort;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, &saved);
  sigjmp_buf escape;
  sigjmp_buf* outer = g_abortEscape;
  bool completed = false;
  if (sigsetjmp(escape, 1) == 0) {
    g_abortEscape = &escape;
    fn(arg);
    completed = true;
  }
  g_abortEscape = outer;
  sigaction(SIGABRT, &saved, nullptr);
  return completed;
}

void* PlatformLibrarySymbol(const char* const* libraries, const char* symbol) {
  static void* handle;
  static bool tried;
  if (!tried) {
    tried = true;
    for (const char* const* name = libraries; *name && !handle; ++name) handle = dlopen(*name, RTLD_NOW | RTLD_LOCAL);
  }
  return handle ? dlsym(handle, symbol) : nullptr;
}
