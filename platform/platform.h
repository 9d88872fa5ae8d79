// platform.h - everything that touches the operating system.
//
// The interpreter was made for DOS; here its services are realised on POSIX. Only this
// layer calls the operating system: paths (both separators, drive letters mapped
// through VEK_DRIVE_X, case-insensitive resolution of names that do not exist as
// written), files and the saved standard descriptors, signals, the large machine stack
// the interpreter runs on, memory size and clocks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Paths.
// DOS form to host form: "\" becomes "/", a leading "X:" becomes $VEK_DRIVE_X when set.
std::string PlatformHostPath(const char* path);
// Confines every later path to the directory tree below the current directory: an
// absolute path or one with a ".." component becomes an empty path, which no operation
// finds or creates. For hosts that run untrusted text.
void PlatformConfinePaths();
// Host form of path; when it does not exist as written, each component is matched
// without regard to case in its directory (first match in byte order). Gives false
// when no such file or directory exists.
bool PlatformResolvePath(const char* path, std::string* resolved);
// While held (on this thread), resolution in another case keeps what it read of the last
// directories that can serve a later name beginning with the one looked for there (less
// its extension), instead of reading the directory again. For stretches that create no
// files, such as resolving a command line; holding again while held keeps it, releasing
// forgets it.
void PlatformHoldListings(bool hold);
bool PlatformExistsAsWritten(const char* path);  // host form, no matching in another case
bool PlatformIsDirectory(const char* path);      // after resolution
bool PlatformIsRegularFile(const char* path);    // after resolution
bool PlatformIsExecutable(const char* path);     // a regular file that may be run
// Absolute, "." and ".." removed; empty when path is relative and the current directory
// cannot be read.
std::string PlatformFullPath(const char* path);
std::string PlatformCurrentDirectory();  // "." when it cannot be read
bool PlatformChangeDirectory(const char* path);

// Files. Opening for reading resolves the name; other modes create with the name as
// written (after the host-path mapping).
FILE* PlatformOpenFile(const char* path, const char* mode);

// The process environment, the one list that scripts, the search paths and child
// processes share (names compare without regard to case). PlatformGetEnv gives null
// when unset; its text stays valid until the next PlatformPutEnv. PlatformPutEnv
// replaces a variable of the name in any case, or removes it for a null or empty value;
// false only for an empty name or no memory. PlatformEnvironment gives "NAME=value"
// entries in their order.
const char* PlatformGetEnv(const char* name);
bool PlatformPutEnv(const char* name, const char* value);
std::vector<std::string> PlatformEnvironment();

// Signals: SIGINT and SIGQUIT set *breakFlag; SIGTERM and SIGHUP set both flags.
void PlatformInstallSignals(volatile int* breakFlag, volatile int* quitFlag, volatile int* signalFlag);
// True while the break flag handed to PlatformInstallSignals is set.
bool PlatformBreakRequested();

// Runs fn(arg) on a machine stack of the given size and gives its result; *stackLow
// receives an address near the low end of that stack, for the stack check.
// With release false the stack stays mapped after fn returns: for a process that ends
// right after, where unmapping a large reservation would only cost time.
int PlatformRunOnStack(size_t stackSize, int (*fn)(void*), void* arg, bool release = true);
const void* PlatformStackLow();

size_t PlatformPhysicalMemory();

// Full host path of the running program, from argv[0] (searched in PATH when it names
// no directory).
std::string PlatformProgramPath(const char* argv0);
// The first executable file of that name in the directories of PATH, as the exec
// functions search them ("" when there is none).
std::string PlatformSearchExecutable(const char* name);

// The standard descriptors as the process started with them: duplicates kept at
// start-up, so that undoing a redirection restores the original stream (-1: none).
void PlatformSaveStandardDescriptors();

// Writes to the standard streams as they currently are.
void PlatformWriteStderr(const char* bytes, size_t count);
void PlatformWriteStdout(const char* bytes, size_t count);
