// stream_platform.h - the operating-system side of the stream built-ins.
//
// Streams are C library streams; what the C library cannot do on its own is here:
// redirecting a standard stream at the descriptor level (so everything that writes to
// descriptor 1 or 2, the error reports included, follows it), getting back to the
// console as the process started with it, trimming the DOS end-of-file mark, the
// one-byte record lock, temporary files and names, and the file-name calls. All paths
// pass through the path layer of platform.h.
#pragma once
#include <cstdio>
#include <string>

// Keeps duplicates of descriptors 0, 1 and 2 the first time it is called; the console
// ("CON") is what they refer to.
void StreamPlatformSaveStandard();

// Points standard stream which (0 stdin, 1 stdout, 2 stderr) at the file path opened
// with mode; false (stream unchanged) when the file cannot be opened.
bool StreamPlatformRedirect(int which, const char* path, const char* mode);
// Points standard stream which back at the console.
void StreamPlatformRestoreConsole(int which);

// Opens or reopens a script stream through the path layer (null on failure; a failed
// reopen has closed the stream, as C's freopen does).
FILE* StreamPlatformOpen(const char* path, const char* mode);
FILE* StreamPlatformReopen(const char* path, const char* mode, FILE* stream);

// Removes a final character 26 from the stream's file and positions it at the end.
void StreamPlatformTrimEndMark(FILE* stream);
// Whether a character may be pushed back: the stream is open for reading and its last
// operation was not a write (pushing back onto an output stream would corrupt it).
bool StreamPlatformCanUnget(FILE* stream);

// Locks (lock true) or unlocks the first byte of the stream's file; wait retries ten
// times, one second apart. Gives 0 or -1.
int StreamPlatformLockFirstByte(FILE* stream, bool lock, bool wait);

FILE* StreamPlatformTempFile();
bool StreamPlatformTempName(std::string* name);  // a name that does not exist yet

int StreamPlatformRemove(const char* path);
int StreamPlatformRename(const char* from, const char* to);
int StreamPlatformMakeDirectory(const char* path);
int StreamPlatformRemoveDirectory(const char* path);
