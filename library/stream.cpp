// stream.cpp - the StreamRegistry of each context, the handle lookup, and the
// redirection stack of the standard streams.
//
// Script streams live in the open-files list of the registry of the context that
// opened them and are closed when that context ends. The three standard streams are
// never closed: freopen pushes a copy of the stream's slot and points the stream at
// the new file, fclose (or the end of the context that made the redirection) pops one
// level and points it back at the earlier file, or at the console.
#include "library/stream.h"

#include <cstring>

#include "engine/engine.h"
#include "platform/stream_platform.h"

static FILE* StandardFile(int which) { return which == 0 ? stdin : which == 1 ? stdout : stderr; }

static void DefineStandardVariables(CallContext* ctx, StdStreamTable* table) {
  for (int i = 0; i < 3; i++) {
    Var* v = GlobalCreate(ctx, table->Slots[i].VariableName);
    if (v && VarSetTypeDim(ctx, v, VEK_INT, 0)) VarPutLong(v, table->Slots[i].Handle);
  }
}

void* StreamRegistryCreate(CallContext* ctx, void* parent) {
  StreamRegistry* reg = static_cast<StreamRegistry*>(MemAlloc(sizeof(StreamRegistry)));
  reg->Parent = static_cast<StreamRegistry*>(parent);
  reg->Context = ctx;
  if (reg->Parent) {
    reg->Standard = reg->Parent->Standard;
  } else {
    StreamPlatformSaveStandard();
    reg->Standard = static_cast<StdStreamTable*>(MemAlloc(sizeof(StdStreamTable)));
    reg->Standard->NextHandle = STREAM_FIRST_OPENED;
    static const char* const names[3] = {"stdin", "stdout", "stderr"};
    for (int i = 0; i < 3; i++) {
      StdStreamSlot* s = &reg->Standard->Slots[i];
      s->BaseMode = i == 0 ? "rt" : "wt+";
      s->ResumeMode = i == 0 ? "rt" : "at+";
      s->VariableName = names[i];
      s->Handle = STREAM_STDIN + i;
    }
  }
  reg->Standard->Owner = reg;
  DefineStandardVariables(ctx, reg->Standard);
  return reg;
}

// Pops the latest redirection of standard stream which: back to the earlier file (at
// its saved position, for input) or to the console.
static void UndoRedirection(StdStreamTable* table, int which) {
  StdStreamSlot* slot = &table->Slots[which];
  if (!slot->RedirectName) return;
  MemFree(slot->RedirectName);
  slot->RedirectName = nullptr;
  StdStreamSlot* previous = slot->Previous;
  bool reopened = false;
  if (previous && previous->RedirectName) {
    reopened = StreamPlatformRedirect(which, previous->RedirectName, slot->ResumeMode);
    if (reopened && which == 0) fseek(stdin, previous->SavedPosition, SEEK_SET);
  }
  if (!reopened) StreamPlatformRestoreConsole(which);
  if (previous) {
    *slot = *previous;
    MemFree(previous);
  }
}

void StreamRegistryDestroy(CallContext* ctx, void* data) {
  (void)ctx;
  StreamRegistry* reg = static_cast<StreamRegistry*>(data);
  if (!reg) return;
  while (StreamEntry* e = reg->Open) {
    reg->Open = e->Next;
    fclose(e->File);
    MemFree(e);
  }
  StdStreamTable* table = reg->Standard;
  table->Owner = reg->Parent;
  for (int i = 0; i < 3; i++) {
    while (table->Slots[i].RedirectName && (table->Slots[i].Redirector == reg || !reg->Parent))
      UndoRedirection(table, i);
  }
  if (!reg->Parent) MemFree(table);
  MemFree(reg);
}

static StreamRegistry* CurrentRegistry(CallContext* ctx) { return static_cast<StreamRegistry*>(LibraryData(ctx)); }

bool StreamLookup(CallContext* ctx, Var* value, StreamRef* ref) {
  // An int scalar (nearly every handle) is read in place.
  int32_t handle = 0;
  bool scalar = value && value->Mem->DataType == VEK_INT && VarScalarLong(value, &handle);
  if (scalar || (value && VarDataType(value) == VEK_INT && VarDimension(value) == 0)) {
    if (!scalar) handle = VarGetLong(value);
    ref->Owner = nullptr;
    ref->Entry = nullptr;
    if (handle >= STREAM_STDIN && handle <= STREAM_STDERR) {
      ref->Standard = handle - STREAM_STDIN;
      ref->File = StandardFile(ref->Standard);
      return true;
    }
    for (StreamRegistry* reg = CurrentRegistry(ctx); handle && reg; reg = reg->Parent) {
      for (StreamEntry* e = reg->Open; e; e = e->Next) {
        if (e->Handle == handle) {
          ref->Standard = -1;
          ref->File = e->File;
          ref->Owner = reg;
          ref->Entry = e;
          return true;
        }
      }
    }
  }
  ReportMessage(ctx, E5102);
  return false;
}

bool StreamArgument(CallContext* ctx, int i, StreamRef* ref) {
  Var* v = GetParam(ctx, i);
  return v && StreamLookup(ctx, v, ref);
}

int32_t StreamRegister(CallContext* ctx, FILE* file) {
  StreamRegistry* reg = CurrentRegistry(ctx);
  if (!reg) {
    fclose(file);
    return 0;
  }
  StreamEntry* e = static_cast<StreamEntry*>(MemAlloc(sizeof(StreamEntry)));
  e->File = file;
  StdStreamTable* table = reg->Standard;
  e->Handle = table->NextHandle;
  table->NextHandle = table->NextHandle == INT32_MAX ? STREAM_FIRST_OPENED : table->NextHandle + 1;
  e->Next = reg->Open;
  reg->Open = e;
  return e->Handle;
}

static void Unlink(StreamRef* ref) {
  for (StreamEntry** p = &ref->Owner->Open; *p; p = &(*p)->Next) {
    if (*p == ref->Entry) {
      *p = ref->Entry->Next;
      MemFree(ref->Entry);
      ref->Entry = nullptr;
      return;
    }
  }
}

int StreamClose(CallContext* ctx, StreamRef* ref) {
  (void)ctx;
  if (ref->Standard >= 0) {
    StreamRegistry* reg = CurrentRegistry(ctx);
    if (reg) UndoRedirection(reg->Standard, ref->Standard);
    return 0;
  }
  int result = fclose(ref->File);
  Unlink(ref);
  return result;
}

void StreamPrepareMode(const char* mode, char* prepared, size_t size) {
  snprintf(prepared, size, "%s", mode);
  if (strchr(mode, 'a') && !strchr(mode, 'b') && !strchr(mode, '+')) {
    size_t n = strlen(prepared);
    if (n + 1 < size) {
      prepared[n] = '+';
      prepared[n + 1] = 0;
    }
  }
}

bool StreamIsTextAppend(const char* mode) { return strchr(mode, 'a') && !strchr(mode, 'b'); }

int32_t StreamReopen(CallContext* ctx, StreamRef* ref, const char* path, const char* mode) {
  char prepared[64];
  StreamPrepareMode(mode, prepared, sizeof prepared);
  long position = ftell(ref->File);
  if (position < 0) position = 0;
  if (ref->Standard < 0) {
    FILE* file = StreamPlatformReopen(path, prepared, ref->File);
    if (!file) {
      Unlink(ref);
      return 0;
    }
    ref->Entry->File = file;
    ref->File = file;
    if (StreamIsTextAppend(mode)) StreamPlatformTrimEndMark(file);
    return ref->Entry->Handle;
  }
  StreamRegistry* reg = CurrentRegistry(ctx);
  if (!reg) return 0;
  StdStreamTable* table = reg->Standard;
  StdStreamSlot* slot = &table->Slots[ref->Standard];
  if (!StreamPlatformRedirect(ref->Standard, path, prepared)) {
    // A standard stream is never left closed.
    if (slot->RedirectName)
      UndoRedirection(table, ref->Standard);
    else
      StreamPlatformRestoreConsole(ref->Standard);
    return 0;
  }
  StdStreamSlot* saved = static_cast<StdStreamSlot*>(MemAlloc(sizeof(StdStreamSlot)));
  *saved = *slot;
  saved->SavedPosition = int32_t(position);
  slot->Previous = saved;
  slot->RedirectName = MemStrdup(path);
  slot->Redirector = table->Owner;
  if (StreamIsTextAppend(mode)) StreamPlatformTrimEndMark(ref->File);
  return slot->Handle;
}
