// shell.cpp - the shell filter group: ShellFilterCommand and ShellFilterCharacter.
//
// Added only to the interactive shell's engine (ShellFiltersBegin). Each call replaces
// one slot of the group's state and hands the previous filter's name back; the shell's
// line editor and command loop (host/) call the installed functions through
// ShellFilterFunction.
#include <cstring>

#include "engine/engine.h"

namespace {

struct ShellFilter {
  uint64_t Handle;  // the installed function, while its definition lives
  char* Name;       // MemAlloc'd; null: no filter
  bool Option;      // character filter: every key, not only the non-printable ones
};

struct ShellState {
  ShellFilter Filters[2];
};

// The text of a string argument up to its terminator (or its end).
bool StringText(CallContext* ctx, Var* var, const char** text, size_t* length) {
  int32_t count = 0;
  const char* bytes = reinterpret_cast<const char*>(VarSpan(ctx, var, &count));
  if (!bytes || count <= 0) {
    *text = "";
    *length = 0;
    return true;
  }
  const void* end = std::memchr(bytes, 0, size_t(count));
  *text = bytes;
  *length = end ? size_t(static_cast<const char*>(end) - bytes) : size_t(count);
  return true;
}

}  // namespace

static int Install(CallContext* ctx, int slot, bool option) {
  ShellState* state = static_cast<ShellState*>(LibraryData(ctx));
  Var* nameVar = GetParamChecked(ctx, 0, CHECK_STRING);
  if (!nameVar) return 0;
  const char* text;
  size_t length;
  StringText(ctx, nameVar, &text, &length);
  char* name = MemStrndup(text, length);
  FunctionDef* fn = FunctionFind(ctx, name, true);
  if (!fn || !state) {
    MemFree(name);
    return 0;
  }
  ShellFilter& filter = state->Filters[slot];
  if (filter.Name) ReturnVar(ctx, VarCreateString(ctx, filter.Name, std::strlen(filter.Name)), RETURN_NEW);
  MemFree(filter.Name);
  filter.Name = name;
  filter.Handle = FunctionHandle(ctx, fn);
  filter.Option = option;
  return 0;
}

static int FilterCommand(CallContext* ctx) { return Install(ctx, SHELL_FILTER_COMMAND, false); }

static int FilterCharacter(CallContext* ctx) {
  Var* option = GetParam(ctx, 1);
  bool every = false;
  if (!option || !VarToBool(ctx, option, &every)) return 0;
  return Install(ctx, SHELL_FILTER_CHARACTER, every);
}

static const BuiltinEntry ShellTable[] = {
    {"ShellFilterCommand", FilterCommand, 1, 1, 1},
    {"ShellFilterCharacter", FilterCharacter, 2, 2, 1},
    {nullptr, nullptr, 0, 0, 0},
};

// Every library list copied from the shell's shares the one state.
static void* ShareState(CallContext*, void* parentData) { return parentData; }

// The state the group reaches from ctx; null outside the shell.
static ShellState* StateOf(CallContext* ctx) {
  for (LibraryEntry* e = ctx->Libraries->Head; e; e = e->Next) {
    if (e->Table == ShellTable && e->Data) return static_cast<ShellState*>(e->Data);
  }
  return nullptr;
}

void ShellFiltersBegin(CallContext* root) {
  AddLibrary(root, ShellTable, ShareState, nullptr);
  EngineScope scope(root->Eng);
  root->Libraries->Head->Data = MemAlloc(sizeof(ShellState));  // AddLibrary put the group at the head
}

void ShellFiltersEnd(CallContext* root) {
  ShellState* state = StateOf(root);
  for (LibraryEntry* e = root->Libraries->Head; e; e = e->Next) {
    if (e->Table == ShellTable) e->Data = nullptr;
  }
  // Built-in definitions already made keep the data they were made with.
  for (FunctionTable* t = root->Functions; t; t = t->Parent) {
    for (FunctionEntry* f = t->Head; f; f = f->Next) {
      if (!f->Def->IsScript && f->Def->Entry >= ShellTable && f->Def->Entry < ShellTable + 2)
        f->Def->LibraryData = nullptr;
    }
  }
  if (!state) return;
  EngineScope scope(root->Eng);
  for (ShellFilter& filter : state->Filters) MemFree(filter.Name);
  MemFree(state);
}

FunctionDef* ShellFilterFunction(CallContext* ctx, int slot, bool* everyKey) {
  if (everyKey) *everyKey = false;
  ShellState* state = StateOf(ctx);
  if (!state || slot < 0 || slot > SHELL_FILTER_CHARACTER) return nullptr;
  ShellFilter& filter = state->Filters[slot];
  if (!filter.Name) return nullptr;
  if (everyKey) *everyKey = filter.Option;
  FunctionDef* fn = FunctionFromHandle(ctx, filter.Handle);
  if (fn) return fn;
  // The definition went with the script that installed it; a function of the same name
  // may still be seen from the shell.
  fn = FunctionFind(ctx, filter.Name, false);
  if (fn) filter.Handle = FunctionHandle(ctx, fn);
  return fn;
}
