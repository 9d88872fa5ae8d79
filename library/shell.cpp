// shell.cpp - the shell filter group: ShellFilterCommand and ShellFilterCharacter.
//
// Registered only into the interactive shell's engine. Each call replaces one slot of
// the ShellState and hands the previous filter's name back; the shell's line editor
// and command loop (host/) call the installed functions.
#include "library/shell.h"

#include <cstring>

#include "engine/engine.h"

namespace {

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

void RegisterShellGroup(CallContext* ctx, ShellState* state) {
  AddLibrary(ctx, ShellTable, ShareState, nullptr);
  ctx->Libraries->Head->Data = state;  // AddLibrary put the group at the head
}

void UnregisterShellState(CallContext* ctx) {
  for (LibraryEntry* e = ctx->Libraries->Head; e; e = e->Next) {
    if (e->Table == ShellTable) e->Data = nullptr;
  }
  // Built-in definitions already made keep the data they were made with.
  for (FunctionTable* t = ctx->Functions; t; t = t->Parent) {
    for (FunctionEntry* f = t->Head; f; f = f->Next) {
      if (!f->Def->IsScript && f->Def->Entry >= ShellTable && f->Def->Entry < ShellTable + 2)
        f->Def->LibraryData = nullptr;
    }
  }
}

FunctionDef* ShellFilterFunction(CallContext* ctx, ShellState* state, int slot) {
  ShellFilter& filter = state->Filters[slot];
  if (!filter.Name) return nullptr;
  FunctionDef* fn = FunctionFromHandle(ctx, filter.Handle);
  if (fn) return fn;
  // The definition went with the script that installed it; a function of the same name
  // may still be seen from the shell.
  fn = FunctionFind(ctx, filter.Name, false);
  if (fn) filter.Handle = FunctionHandle(ctx, fn);
  return fn;
}

void ShellStateClear(ShellState* state) {
  for (ShellFilter& filter : state->Filters) {
    MemFree(filter.Name);
    filter.Name = nullptr;
    filter.Handle = 0;
  }
}
