// stream_platform.cpp - descriptor-level redirection, locks, temporary files and file
// names for the stream built-ins.
//
// A standard stream is redirected by pointing its descriptor at the new file (dup2),
// after the C stream in front of it has been flushed or, for input, emptied; the C
// stream then reads or writes the new file, and so does anything else that writes to
// the descriptor. The console is the saved duplicate of the descriptor as the process
// started, so a pipe stays that pipe and a file that file.
#include "platform/stream_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

#include <mutex>

#include "platform/platform.h"

static int g_saved[3] = {-1, -1, -1};

// Once per process: engines started on several threads all make their first stream
// registry, and the duplicates must be the descriptors as the process started with them.
void StreamPlatformSaveStandard() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 3; i++) {
      if (g_saved[i] < 0) g_saved[i] = fcntl(i, F_DUPFD_CLOEXEC, 10);
    }
  });
}

static FILE* StandardFile(int which) { return which == 0 ? stdin : which == 1 ? stdout : stderr; }

static void DiscardInput(FILE* stream) {
#if defined(__GLIBC__)
  __fpurge(stream);
#else
  fpurge(stream);
#endif
}

// Moves the descriptor of standard stream which onto source. The C stream must not
// keep buffered data of the old file, nor its idea of the old file's position: a flush
// of an empty stream makes it ask the descriptor again. Input read ahead from a file
// is given back first (the flush moves the file's offset back to what was consumed),
// so the saved console descriptor continues where the script stopped reading; what
// was read ahead from a pipe cannot be given back and is dropped.
static void SwitchDescriptor(int which, int source) {
  FILE* stream = StandardFile(which);
  int saved = errno;
  fflush(stream);
  if (which == 0) DiscardInput(stream);
  if (source >= 0) dup2(source, which);
  clearerr(stream);
  fflush(stream);
  errno = saved;
}

bool StreamPlatformRedirect(int which, const char* path, const char* mode) {
  FILE* file = PlatformOpenFile(path, mode);
  if (!file) return false;
  SwitchDescriptor(which, fileno(file));
  fclose(file);
  return true;
}

void StreamPlatformRestoreConsole(int which) {
  StreamPlatformSaveStandard();
  SwitchDescriptor(which, g_saved[which]);
}

FILE* StreamPlatformOpen(const char* path, const char* mode) { return PlatformOpenFile(path, mode); }

FILE* StreamPlatformReopen(const char* path, const char* mode, FILE* stream) {
  std::string host = PlatformHostPath(path);
  std::string resolved;
  if (PlatformResolvePath(path, &resolved)) host = resolved;
  FILE* reopened = freopen(host.c_str(), mode, stream);
#if defined(__GLIBC__)
  // The failed reopen has closed the file but keeps the stream's record; closing the
  // closed stream gives that record back.
  if (!reopened) fclose(stream);
#endif
  return reopened;
}

void StreamPlatformTrimEndMark(FILE* stream) {
  fflush(stream);
  int fd = fileno(stream);
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    unsigned char last = 0;
    if (pread(fd, &last, 1, info.st_size - 1) == 1 && last == 26) {
      if (ftruncate(fd, info.st_size - 1) != 0) {
        // The mark stays; the stream is still usable.
      }
    }
  }
  fseek(stream, 0, SEEK_END);
}

bool StreamPlatformCanUnget(FILE* stream) {
#if defined(__GLIBC__)
  return __freadable(stream) && !__fwriting(stream);
#else
  int access = fcntl(fileno(stream), F_GETFL);
  return access >= 0 && (access & O_ACCMODE) != O_WRONLY;
#endif
}

int StreamPlatformLockFirstByte(FILE* stream, bool lock, bool wait) {
  int fd = fileno(stream);
  if (fd < 0) return -1;
  struct flock region = {};
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 1;
  if (!lock) {
    region.l_type = F_UNLCK;
    return fcntl(fd, F_SETLK, &region) == 0 ? 0 : -1;
  }
  // A record lock must match how the file is open: a write lock needs write access.
  int access = fcntl(fd, F_GETFL);
  region.l_type = (access >= 0 && (access & O_ACCMODE) != O_RDONLY) ? F_WRLCK : F_RDLCK;
  for (int attempt = 0; attempt < (wait ? 10 : 1); attempt++) {
    if (attempt > 0) sleep(1);
    if (fcntl(fd, F_SETLK, &region) == 0) return 0;
    if (errno != EACCES && errno != EAGAIN) return -1;
  }
  return -1;
}

FILE* StreamPlatformTempFile() { return tmpfile(); }

static std::string TempDirectory() {
  const char* dir = getenv("TMPDIR");
  std::string result = dir && *dir ? dir : "/tmp";
  if (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool StreamPlatformTempName(std::string* name) {
  std::string pattern = TempDirectory() + "/vekXXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return false;
  close(fd);
  unlink(pattern.c_str());
  *name = pattern;
  return true;
}

// An existing name is found without regard to case, as reading does.
static std::string ExistingPath(const char* path) {
  std::string resolved;
  if (PlatformResolvePath(path, &resolved)) return resolved;
  return PlatformHostPath(path);
}

// A name to be made keeps its last component as written, in its directory as found on
// disk (the directories are matched without regard to case, as reading does).
static std::string NewPath(const char* path) {
  std::string host = PlatformHostPath(path);
  size_t slash = host.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::string dir;
    if (PlatformResolvePath(host.substr(0, slash).c_str(), &dir)) host = dir + host.substr(slash);
  }
  return host;
}

int StreamPlatformRemove(const char* path) { return remove(ExistingPath(path).c_str()) == 0 ? 0 : -1; }

int StreamPlatformRename(const char* from, const char* to) {
  return rename(ExistingPath(from).c_str(), NewPath(to).c_str()) == 0 ? 0 : -1;
}

// A name that exists in another case is taken, as DOS names are one in every case.
int StreamPlatformMakeDirectory(const char* path) {
  std::string existing;
  if (PlatformResolvePath(path, &existing)) {
    errno = EEXIST;
    return -1;
  }
  return mkdir(NewPath(path).c_str(), 0777) == 0 ? 0 : -1;
}

int StreamPlatformRemoveDirectory(const char* path) { return rmdir(ExistingPath(path).c_str()) == 0 ? 0 : -1; }
