// platform.cpp - the POSIX realisation of the services the interpreter expects of DOS.
//
// Path mapping (both separators, drive letters through VEK_DRIVE_X), case-insensitive
// resolution of names that do not exist as written, the current directory, opening
// files, the environment, signals, the memory size and the standard streams; the
// machine stack the interpreter runs on is in stack_platform.cpp. Nothing else in the
// program calls the operating system for these.
#include "platform/platform.h"
#include "platform/console.h"
#include "platform/stream_platform.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (UpperAscii(*a) != UpperAscii(*b)) return false;
  }
  return *a == *b;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool StartsWithUpper(const std::string& text, const std::string& upperPrefix) {
  if (text.size() < upperPrefix.size()) return false;
  for (size_t i = 0; i < upperPrefix.size(); ++i) {
    if (UpperAscii(text[i]) != upperPrefix[i]) return false;
  }
  return true;
}

// While listings are held, the entries of the last directories read (enough for a PATH)
// that begin (in any case) with the name looked for there, less its extension: the
// searches that resolve a command line look for one name and then that name with each
// extension added, and in a directory of thousands of files each would read it again.
// Only the few entries that can match are kept; each thread holds its own.
struct Listing {
  std::string Directory;
  std::string Prefix;  // upper case
  std::vector<std::string> Names;
};
struct HeldListings {
  bool Holding = false;
  std::vector<Listing> Kept;  // the newest last
};
constexpr size_t LISTINGS_KEPT = 32;
thread_local HeldListings t_listings;

// The entry of directory `dir` whose name equals `name` without regard to case; the
// first in byte order when several do.
bool FindEntryIgnoringCase(const std::string& dir, const std::string& name, std::string* found) {
  HeldListings& held = t_listings;
  bool any = false;
  auto consider = [&](const char* entry) {
    if (!SameNameIgnoringCase(entry, name.c_str())) return;
    if (!any || std::strcmp(entry, found->c_str()) < 0) {
      *found = entry;
      any = true;
    }
  };
  if (held.Holding) {
    for (const Listing& listing : held.Kept) {
      if (listing.Directory != dir || !StartsWithUpper(name, listing.Prefix)) continue;
      for (const std::string& entry : listing.Names) consider(entry.c_str());
      return any;
    }
  }
  DIR* handle = opendir(dir.empty() ? "." : dir.c_str());
  if (!handle) return false;
  Listing* listing = nullptr;
  if (held.Holding) {
    if (held.Kept.size() >= LISTINGS_KEPT) held.Kept.erase(held.Kept.begin());
    listing = &held.Kept.emplace_back();
    listing->Directory = dir;
    // Keyed by the name without its extension, the listing serves the name with any
    // other extension too, as the searches try them in turn.
    size_t dot = name.rfind('.');
    size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
    for (size_t i = 0; i < stem; ++i) listing->Prefix += UpperAscii(name[i]);
  }
  while (struct dirent* entry = readdir(handle)) {
    if (listing && StartsWithUpper(entry->d_name, listing->Prefix)) listing->Names.emplace_back(entry->d_name);
    consider(entry->d_name);
  }
  closedir(handle);
  return any;
}

// Component-wise resolution of a host path that does not exist as written.
bool ResolveComponents(const std::string& path, std::string* resolved) {
  std::string result;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    result.assign(1, '/');
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty()) continue;
    std::string candidate = result.empty() || result.back() == '/' ? result + component : result + "/" + component;
    if (component != "." && component != ".." && !Exists(candidate)) {
      std::string dir = result.empty() ? std::string(".") : result;
      std::string match;
      if (!FindEntryIgnoringCase(dir, component, &match)) return false;
      candidate = result.empty() || result.back() == '/' ? result + match : result + "/" + match;
    }
    result = candidate;
  }
  if (result.empty()) result.assign(1, '.');
  if (!Exists(result)) return false;
  *resolved = result;
  return true;
}

volatile int* g_breakFlag = nullptr;
volatile int* g_quitFlag = nullptr;
volatile int* g_signalFlag = nullptr;

void OnBreak(int) {
  if (g_breakFlag) *g_breakFlag = 1;
  if (g_signalFlag) *g_signalFlag = 1;
}

// The terminal gets its modes back at once: a second request ends the process
// without any further chance to restore them.
void OnTerminate(int) {
  if (g_breakFlag) *g_breakFlag = 1;
  if (g_quitFlag) *g_quitFlag = 1;
  if (g_signalFlag) *g_signalFlag = 1;
  ConsoleRestore();
}

void Install(int signalNumber, void (*handler)(int), int flags) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signalNumber, &action, nullptr);
}

bool g_confined = false;

bool LeavesCurrentDirectory(const std::string& path) {
  if (path.empty()) return false;
  if (path[0] == '/') return true;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string PlatformHostPath(const char* path) {
  std::string result = path ? path : "";
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  if (result.size() >= 2 && result[1] == ':' && IsDriveLetter(result[0])) {
    char variable[] = "VEK_DRIVE_X";
    variable[sizeof variable - 2] = UpperAscii(result[0]);
    const char* drive = PlatformGetEnv(variable);
    if (drive && *drive) {
      std::string rest = result.substr(2);
      std::string base = drive;
      if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
      if (base.back() != '/' && !rest.empty()) base += '/';
      result = base + rest;
    }
  }
  if (g_confined && LeavesCurrentDirectory(result)) result.clear();
  return result;
}

void PlatformHoldListings(bool hold) {
  HeldListings& held = t_listings;
  if (hold == held.Holding) return;
  held.Holding = hold;
  std::vector<Listing>().swap(held.Kept);
}

void PlatformConfinePaths() { g_confined = true; }

bool PlatformResolvePath(const char* path, std::string* resolved) {
  std::string host = PlatformHostPath(path);
  if (host.empty()) return false;
  if (Exists(host)) {
    *resolved = host;
    return true;
  }
  return ResolveComponents(host, resolved);
}

bool PlatformExistsAsWritten(const char* path) {
  struct stat info;
  return stat(PlatformHostPath(path).c_str(), &info) == 0;
}

bool PlatformIsDirectory(const char* path) {
  std::string resolved;
  struct stat info;
  return PlatformResolvePath(path, &resolved) && stat(resolved.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PlatformIsRegularFile(const char* path) {
  std::string resolved;
  struct stat info;
  return PlatformResolvePath(path, &resolved) && stat(resolved.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool PlatformIsExecutable(const char* path) {
  std::string resolved;
  struct stat info;
  return PlatformResolvePath(path, &resolved) && stat(resolved.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(resolved.c_str(), X_OK) == 0;
}

std::string PlatformFullPath(const char* path) {
  std::string host = PlatformHostPath(path);
  std::string resolved;
  if (PlatformResolvePath(path, &resolved)) host = resolved;
  if (host.empty() || host[0] != '/') {
    // Without the current directory (removed, or not readable) a relative name has no
    // full path; one made up of what is left would name another file.
    std::string current = PlatformCurrentDirectory();
    if (current.empty() || current[0] != '/') return "";
    host = current + "/" + host;
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= host.size()) {
    size_t end = host.find('/', pos);
    if (end == std::string::npos) end = host.size();
    std::string component = host.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(component);
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? std::string("/") : result;
}

std::string PlatformCurrentDirectory() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool PlatformChangeDirectory(const char* path) {
  std::string resolved;
  return PlatformResolvePath(path, &resolved) && chdir(resolved.c_str()) == 0;
}

FILE* PlatformOpenFile(const char* path, const char* mode) {
  std::string host = PlatformHostPath(path);
  if (host.empty() || !mode) return nullptr;
  std::string resolved;
  if (PlatformResolvePath(path, &resolved)) return std::fopen(resolved.c_str(), mode);
  if (mode[0] == 'r') return nullptr;
  // A new file keeps its name as written, in its directory as found on disk.
  size_t slash = host.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::string dir;
    if (PlatformResolvePath(host.substr(0, slash).c_str(), &dir)) host = dir + host.substr(slash);
  }
  return std::fopen(host.c_str(), mode);
}

namespace {

// True when entry is name (in any case) followed by "=".
bool EntryNames(const char* entry, const char* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (UpperAscii(entry[i]) != UpperAscii(name[i])) return false;
  }
  return entry[length] == '=';
}

// The environment the program changes: an array of its own entries that environ points
// to, so the C library, the search paths and child processes all see one list. Replaced
// entries are freed at once (setenv would keep every old value for the life of the
// process). Should something outside change environ, the list is taken over again. It
// is never destroyed: environ points into it until the process has ended.
std::vector<char*>& g_environment = *new std::vector<char*>;

void EnvironmentAdopt() {
  if (!g_environment.empty() && environ == g_environment.data()) return;
  std::vector<char*> fresh;
  for (char** entry = environ; entry && *entry; ++entry) fresh.push_back(strdup(*entry));
  fresh.push_back(nullptr);
  for (char* entry : g_environment) std::free(entry);
  g_environment.swap(fresh);
  environ = g_environment.data();
}

}  // namespace

// An entry spelled exactly as asked wins over one in another case, as POSIX programs
// may hold both.
const char* PlatformGetEnv(const char* name) {
  if (!name || !*name) return nullptr;
  if (const char* exact = std::getenv(name)) return exact;
  size_t length = std::strlen(name);
  for (char** entry = environ; entry && *entry; ++entry) {
    if (EntryNames(*entry, name, length)) return *entry + length + 1;
  }
  return nullptr;
}

bool PlatformPutEnv(const char* name, const char* value) {
  if (!name || !*name) return false;
  EnvironmentAdopt();
  size_t length = std::strlen(name);
  char* text = nullptr;
  if (value && *value) {
    size_t size = length + std::strlen(value) + 2;
    text = static_cast<char*>(std::malloc(size));
    if (!text) return false;
    std::snprintf(text, size, "%s=%s", name, value);
  }
  // The new entry takes the place of the first one of that name; others of the name in
  // another case go, so the name is in the list once.
  size_t kept = 0;
  bool placed = false;
  for (size_t i = 0; g_environment[i]; ++i) {
    char* entry = g_environment[i];
    if (EntryNames(entry, name, length)) {
      std::free(entry);
      if (placed || !text) continue;
      entry = text;
      placed = true;
    }
    g_environment[kept++] = entry;
  }
  if (text && !placed) g_environment[kept++] = text;
  g_environment.resize(kept);
  g_environment.push_back(nullptr);
  environ = g_environment.data();
  return true;
}

std::vector<std::string> PlatformEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

bool PlatformBreakRequested() { return g_breakFlag && *g_breakFlag; }

void PlatformInstallSignals(volatile int* breakFlag, volatile int* quitFlag, volatile int* signalFlag) {
  g_breakFlag = breakFlag;
  g_quitFlag = quitFlag;
  g_signalFlag = signalFlag;
  // The break keys stay armed for the whole run; a second termination request ends
  // the process at once, as it would without a handler.
  Install(SIGINT, OnBreak, SA_RESTART);
  Install(SIGQUIT, OnBreak, SA_RESTART);
  Install(SIGTERM, OnTerminate, SA_RESTART | SA_RESETHAND);
  Install(SIGHUP, OnTerminate, SA_RESTART | SA_RESETHAND);
}

size_t PlatformPhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return size_t{1} << 30;
  return static_cast<size_t>(pages) * static_cast<size_t>(pageSize);
}

std::string PlatformSearchExecutable(const char* name) {
  const char* path = PlatformGetEnv("PATH");
  if (!path || !name || !*name) return "";
  std::string list = path;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(':', pos);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) dir.assign(1, '.');
    std::string candidate = dir + "/" + name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

std::string PlatformProgramPath(const char* argv0) {
  std::string name = argv0 ? argv0 : "";
  if (name.find('/') != std::string::npos) return PlatformFullPath(name.c_str());
  // Started through PATH: the first directory holding an executable of that name.
  std::string found = PlatformSearchExecutable(name.c_str());
  if (!found.empty()) return PlatformFullPath(found.c_str());
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) return std::string(buffer, static_cast<size_t>(length));
  return PlatformFullPath(name.c_str());
}

// The duplicates are the ones the stream layer restores from; taking them here, first
// thing, makes them the descriptors as the process started with them.
void PlatformSaveStandardDescriptors() { StreamPlatformSaveStandard(); }

void PlatformWriteStderr(const char* bytes, size_t count) {
  std::fwrite(bytes, 1, count, stderr);
  std::fflush(stderr);
}

void PlatformWriteStdout(const char* bytes, size_t count) {
  std::fwrite(bytes, 1, count, stdout);
  std::fflush(stdout);
  ConsoleNoteOutput(bytes, count);
}
