// machine_platform.cpp - local time, directory listings, file stamps and disk space for
// the virtual DOS machine.
#include "platform/machine_platform.h"

#include <dlfcn.h>

#include <dirent.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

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

bool PlatformFileModifiedTime(FILE* f, int64_t* modified) {
  struct stat st;
  if (!f || fstat(fileno(f), &st) != 0) return false;
  *modified = int64_t(st.st_mtime);
  return true;
}

bool PlatformSetFileModifiedTime(FILE* f, const PlatformLocalTime& t) {
  if (!f) return false;
  fflush(f);
  struct tm tm = {};
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Minute;
  tm.tm_sec = t.Second;
  tm.tm_isdst = -1;
  time_t seconds = mktime(&tm);
  if (seconds == time_t(-1)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = seconds;
  times[1].tv_nsec = 0;
  return futimens(fileno(f), times) == 0;
}

bool PlatformDiskSpace(const char* directory, uint64_t* total, uint64_t* available) {
  std::string dir;
  if (!PlatformResolvePath(directory && *directory ? directory : ".", &dir)) return false;
  struct statvfs st;
  if (statvfs(dir.c_str(), &st) != 0) return false;
  *total = uint64_t(st.f_blocks) * st.f_frsize;
  *available = uint64_t(st.f_bavail) * st.f_frsize;
  return true;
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

// An abort is delivered to the thread that called it, so each thread keeps its own way
// out; the handler is installed once for the process, since engines on several threads
// may run machine code at the same time, and an abort elsewhere goes to the handler that
// was there before.
static thread_local sigjmp_buf* t_abortEscape;
static struct sigaction g_abortBefore;

static void OnAbort(int signal) {
  if (t_abortEscape) siglongjmp(*t_abortEscape, 1);
  sigaction(SIGABRT, &g_abortBefore, nullptr);
  raise(signal);
}

bool PlatformRunCatchingAbort(void (*fn)(void*), void* arg) {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_handler = OnAbort;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, &g_abortBefore);
  });
  sigjmp_buf escape;
  sigjmp_buf* outer = t_abortEscape;
  bool completed = false;
  if (sigsetjmp(escape, 1) == 0) {
    t_abortEscape = &escape;
    fn(arg);
    completed = true;
  }
  t_abortEscape = outer;
  return completed;
}

// The library runs with a C library of its own: a namespace of its own where the C
// library allows it, and always in a statically linked program, which loads the shared C
// library beside its own. That copy's standard error stream is then pointed at the null
// device: what the emulator prints before it gives up on some code (a line of its own,
// then an abort that the caller turns into a numbered message) never reaches the
// terminal, while the program's own standard error is left exactly as it is.
static void* LoadQuietly(const char* name) {
  void* handle = nullptr;
#if defined(__GLIBC__)
  handle = dlmopen(LM_ID_NEWLM, name, RTLD_NOW | RTLD_LOCAL);
#endif
  if (!handle) handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  FILE** errors = reinterpret_cast<FILE**>(dlsym(handle, "stderr"));
  auto open = reinterpret_cast<FILE* (*)(const char*, const char*)>(dlsym(handle, "fopen"));
  // Only a stream of the library's own C library may take that place.
  if (errors && open && errors != &stderr) {
    if (FILE* sink = open("/dev/null", "w")) *errors = sink;
  }
  return handle;
}

void* PlatformLibrarySymbol(const char* const* libraries, const char* symbol) {
  static void* handle;
  static std::once_flag once;
  std::call_once(once, [libraries] {
    for (const char* const* name = libraries; *name && !handle; ++name) handle = LoadQuietly(*name);
  });
  return handle ? dlsym(handle, symbol) : nullptr;
}
