// stream.h - StreamHandles and the per-context StreamRegistry of the stdio group.
//
// Scripts hold streams as integers. The stdio group's library data is a registry per
// context that owns its library list: the streams opened there, the parent registry,
// and the table of the three standard streams (shared by all registries), whose
// redirections by freopen form a stack per stream. A handle is valid when it is one
// of the standard handles or in the registry of the current context or an ancestor;
// when a context ends, what was opened in it is closed and its redirections undone.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/console.h"

struct CallContext;
struct Var;
struct StreamRegistry;

enum { STREAM_STDIN = 1, STREAM_STDOUT = 2, STREAM_STDERR = 3 };  // fixed handles
enum { STREAM_FIRST_OPENED = 16 };                                // streams a script opens are numbered from here

struct StreamEntry {
  StreamEntry* Next;
  FILE* File;
  int32_t Handle;
};

struct StdStreamSlot {
  char* RedirectName;          // MemAlloc'd; null: not redirected
  StreamRegistry* Redirector;  // current owner at the latest freopen
  const char* BaseMode;        // reopening the console
  const char* ResumeMode;      // reopening an earlier redirection target
  int32_t SavedPosition;       // in a saved copy: the position before the freopen
  const char* VariableName;
  int32_t Handle;
  StdStreamSlot* Previous;  // the slot before the latest freopen
};

struct StdStreamTable {
  StdStreamSlot Slots[3];
  StreamRegistry* Owner;  // the innermost registry alive
  int32_t NextHandle;     // the number the engine's next opened stream gets
};

struct StreamRegistry {
  StreamRegistry* Parent;
  StreamEntry* Open;  // newest first
  CallContext* Context;
  StdStreamTable* Standard;
};

// The library's init and term functions.
void* StreamRegistryCreate(CallContext* ctx, void* parent);
void StreamRegistryDestroy(CallContext* ctx, void* registry);

// The outcome of a handle lookup.
struct StreamRef {
  FILE* File;
  int Standard;           // 0, 1, 2 for a standard stream, else -1
  StreamRegistry* Owner;  // script stream: the registry whose list holds it
  StreamEntry* Entry;
};
// Resolves value as a StreamHandle; reports 5102 and gives false when it names none.
bool StreamLookup(CallContext* ctx, Var* value, StreamRef* ref);
bool StreamArgument(CallContext* ctx, int i, StreamRef* ref);

// Registers a newly opened stream in the current registry; gives its handle.
int32_t StreamRegister(CallContext* ctx, FILE* file);
// Closes a script stream (its C result) or undoes the latest redirection of a
// standard one (0).
int StreamClose(CallContext* ctx, StreamRef* ref);
// freopen: the handle, or 0.
int32_t StreamReopen(CallContext* ctx, StreamRef* ref, const char* path, const char* mode);

// The mode fopen hands to the C library: a text append mode gains "+".
void StreamPrepareMode(const char* mode, char* prepared, size_t size);
bool StreamIsTextAppend(const char* mode);

// What is written to standard output moves the cursor of a screen that is not a
// terminal, as it did on DOS (ScreenCursor and the video service read it).
inline void StreamNoteOutput(FILE* file, const void* bytes, size_t count) {
  if (file == stdout && bytes) ConsoleNoteOutput(static_cast<const char*>(bytes), count);
}

// After a write: the standard output and error streams are flushed.
inline void StreamFlushStandard(const StreamRef& ref) {
  if (ref.Standard >= 1) fflush(ref.File);
}
