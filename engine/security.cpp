// security.cpp - the security guard: loading the security file, the three hooks and the
// procedure that submits a guarded call to VekSecurityGuard.
//
// The security file is tokenized once, at the first program run, into a function table
// of the state's own; its global code is never run. Every hook call goes through one
// procedure: the data Var (the same one every time), then the upper-case name of the
// built-in or an extra value, then the call's own arguments by reference are handed to
// the hook, with the state's table put in front of the caller's for the duration, so
// the hooks and what they call are found only while they run.
#include "engine/security.h"

#include <cstring>

#include "engine/call.h"
#include "engine/context.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/tokenizer.h"
#include "engine/value.h"
#include "platform/platform.h"

struct SecurityState {
  // Hooks are held as handles: code run by a hook may replace a definition in the
  // state's table, and a replaced hook must read as absent, not as freed memory.
  uint64_t InitHook;
  uint64_t GuardHook;
  uint64_t TermHook;
  Var* Data;
  Var* Name;
  char* FileName;  // cleared once the file has been loaded
  FunctionTable* Functions;
  CallContext* Owner;
  bool Active;
  bool InGuard;
  bool Loaded;
  bool InitPending;  // loaded, VekSecurityInit not called yet
  bool Initialized;  // VekSecurityInit called: VekSecurityTerm is called at the end
  bool Failed;       // the file did not tokenize: every later run fails too
};

SecurityState* SecurityCreate(CallContext* owner, const char* fileName) {
  SecurityState* s = static_cast<SecurityState*>(MemAlloc(sizeof(SecurityState)));
  s->Owner = owner;
  if (fileName) {
    s->FileName = MemStrdup(fileName);
    s->Active = true;
  }
  return s;
}

static void ReleaseHookVars(SecurityState* s) {
  for (Var** v : {&s->Data, &s->Name}) {
    if (!*v) continue;
    VarUnbind(*v);
    VarRelease(*v);
    *v = nullptr;
  }
}

void SecurityDestroy(SecurityState* s, CallContext* ctx) {
  if (!s) return;
  ReleaseHookVars(s);
  if (s->Functions) FunctionTableDestroy(ctx, s->Functions);
  MemFree(s->FileName);
  MemFree(s);
}

bool SecurityIsActive(const SecurityState* s) { return s && s->Active; }

static FunctionDef* Hook(CallContext* ctx, uint64_t handle) {
  return handle ? FunctionFromHandle(ctx, handle) : nullptr;
}

// Puts var under the top `above` entries of stack.
static void StackInsert(CallContext* ctx, ValueStack* stack, int above, Var* var) {
  StackPushVar(ctx, stack, var, OWN_CARD);
  StackEntry* e = stack->Entries();
  int top = stack->Count - 1;
  StackEntry placed = e[top];
  for (int i = top; i > top - above; i--) e[i] = e[i - 1];
  e[top - above] = placed;
}

// The name Var is a parameter of the hooks, which may have given it another shape.
static void StoreName(CallContext* ctx, SecurityState* s, const char* name) {
  if (VarDataType(s->Name) != VEK_BYTE || VarDimension(s->Name) != 1) {
    VarUnbind(s->Name);
    VarRelease(s->Name);
    s->Name = VarCreate(ctx, VEK_BYTE, 1);
    VarBind(s->Name);
  }
  size_t length = strlen(name);
  char* upper = static_cast<char*>(MemAlloc(length + 1));
  for (size_t i = 0; i < length; i++) upper[i] = name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 32) : name[i];
  VarPutData(ctx, s->Name, upper, 0, int32_t(length + 1));
  VarMarkString(s->Name);
  MemFree(upper);
}

bool SecurityGuard(SecurityState* s, CallContext* ctx, ValueStack* stack, int argc, const char* name, Var* extra) {
  if (s && s->InGuard) return true;
  if (ctx->Eng->TokenizeDepth > 0) {
    RaiseErrorOnce(ctx, E8103);
    return false;
  }
  FunctionDef* hook = s ? Hook(ctx, s->GuardHook) : nullptr;
  if (!hook || !s->Data) {
    RaiseErrorOnce(ctx, E8102, "VekSecurityGuard", name ? name : "");
    return false;
  }
  int placed = 1;
  if (name) {
    StoreName(ctx, s, name);
    StackInsert(ctx, stack, argc, s->Name);
    placed++;
  } else if (extra) {
    StackInsert(ctx, stack, argc, extra);
    placed++;
  }
  StackInsert(ctx, stack, argc + placed - 1, s->Data);

  FunctionTable* saved = ctx->Functions;
  s->Functions->Parent = saved;
  ctx->Functions = s->Functions;
  s->InGuard = true;
  bool value = CallFunction(hook, ctx, stack, argc + placed);
  s->InGuard = false;
  ctx->Functions = saved;
  s->Functions->Parent = nullptr;

  bool approved = false;
  if (value) {
    if (ctx->State == RUN_OK) VarToBool(ctx, StackVar(stack, 1), &approved);
    StackDrop(stack, 1, 1);
  }
  StackDrop(stack, placed, argc + 1);
  if (!approved) RaiseErrorOnce(ctx, E8100, name ? name : "");
  return ctx->State == RUN_OK;
}

// One hook called through the guard procedure with a fresh stack. A refusal stays an
// error of ctx; otherwise ctx's own state comes back.
static bool HookCall(SecurityState* s, CallContext* ctx, uint64_t hook, Var* extra) {
  ValueStack stack;
  uint64_t guard = s->GuardHook;
  s->GuardHook = hook;
  uint16_t saved = ctx->State;
  ctx->State = RUN_OK;
  bool ok = SecurityGuard(s, ctx, &stack, 0, nullptr, extra);
  s->GuardHook = guard;
  StackClear(&stack);
  if (ok) ctx->State = saved;
  return ok;
}

static uint64_t FindHook(CallContext* ctx, SecurityState* s, const char* name) {
  for (FunctionEntry* e = s->Functions->Head; e; e = e->Next) {
    FunctionDef* def = e->Def;
    if (!def->IsScript || !NameEqual(def->Name, name)) continue;
    FunctionPrepare(ctx, def);
    return FunctionHandle(ctx, def);
  }
  return 0;
}

bool SecurityLoad(SecurityState* s, CallContext* ctx) {
  if (s->Failed) return false;
  if (ctx->Eng->TokenizeDepth > 0 || !s->FileName) return true;
  FunctionTable* savedFunctions = ctx->Functions;
  DefineTable* savedDefines = ctx->Defines;
  s->Functions = FunctionTableCreate(nullptr, s->Owner);
  // Names in the hooks look in their own table and the built-ins before the script's
  // functions, so a script cannot stand in for what the hooks call.
  s->Functions->OwnFirst = true;
  ctx->Functions = s->Functions;
  // The file's defines are its own, and it sees the predefined names only, never what
  // a script defined: the script is read after it.
  DefineTable* defines = static_cast<DefineTable*>(MemAlloc(sizeof(DefineTable)));
  defines->Parent = savedDefines;
  ctx->Defines = defines;
  bool isFile = false;
  if (FILE* f = PlatformOpenFile(s->FileName, "rb")) {
    fclose(f);
    isFile = true;
  }
  char* resolved = nullptr;
  bool ok = Tokenize(ctx, s->FileName, nullptr, isFile, &resolved);
  MemFree(resolved);
  MemFree(s->FileName);
  s->FileName = nullptr;
  ctx->Defines = savedDefines;
  DefineTableDestroy(defines);
  if (!ok) {
    ctx->Functions = savedFunctions;
    s->Failed = true;
    return false;
  }
  s->Loaded = true;
  s->InitPending = true;
  s->Name = VarCreate(ctx, VEK_BYTE, 1);
  VarMarkString(s->Name);
  VarBind(s->Name);
  s->Data = VarCreate(ctx, VEK_UNKNOWN, 0);
  VarBind(s->Data);
  s->InitHook = FindHook(ctx, s, "VekSecurityInit");
  s->GuardHook = FindHook(ctx, s, "VekSecurityGuard");
  s->TermHook = FindHook(ctx, s, "VekSecurityTerm");
  ctx->Functions = savedFunctions;
  return true;
}

bool SecurityInit(SecurityState* s, CallContext* ctx) {
  if (s->Failed) return false;
  if (ctx->Eng->TokenizeDepth > 0 || !s->InitPending) return true;
  s->InitPending = false;
  s->Initialized = true;
  if (!Hook(ctx, s->InitHook)) return true;
  return HookCall(s, ctx, s->InitHook, nullptr);
}

void SecurityTerm(SecurityState* s, CallContext* ctx) {
  if (!s->Loaded) return;
  ctx->State = RUN_OK;
  if (s->Initialized && Hook(ctx, s->TermHook)) HookCall(s, ctx, s->TermHook, nullptr);
  ReleaseHookVars(s);
  s->Loaded = false;
}

bool SecurityInSecurity(CallContext* ctx, Var* var) {
  SecurityState* s = ctx->Security;
  if (!SecurityIsActive(s)) return false;
  if (s->Loaded && Hook(ctx, s->InitHook)) HookCall(s, ctx, s->InitHook, var);
  return true;
}
