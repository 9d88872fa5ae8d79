// call.cpp - function tables, built-in libraries, the value stack, calls and the
// interface through which built-ins read their arguments and give their result.
//
// Built-ins are instantiated lazily: the first lookup of a name that no script
// defines finds it in the context's library list and adds a FunctionDef for it to the
// table where it was needed. Script functions are prepared at their first call, which
// binds every name card once: to a global Var, a parameter or a local slot.
#include "engine/call.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/card.h"
#include "engine/compiled.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/security.h"
#include "engine/tokenizer.h"
#include "engine/value.h"

// ---------------------------------------------------------------- value stack

// A stack that outgrows its inline entries takes a chunk of STACK_CHUNK entries from
// its engine's cache, and a larger block beyond that; both are given back when it
// empties. Outside any engine chunks are not cached.
struct StackChunk {
  StackChunk* Next;
  StackEntry Entries[STACK_CHUNK];
};
enum { CHUNK_CACHE = 32 };

void StackChunkCacheRelease(StackChunkCache* cache) {
  while (StackChunk* chunk = cache->Free) {
    cache->Free = chunk->Next;
    MemFree(chunk);
  }
  cache->Count = 0;
}

static StackChunk* ChunkOf(StackEntry* entries) {
  return reinterpret_cast<StackChunk*>(reinterpret_cast<char*>(entries) - offsetof(StackChunk, Entries));
}

void StackStorageRelease(ValueStack* s) {
  if (!s->Items) return;
  if (s->Capacity == STACK_CHUNK) {
    StackChunk* chunk = ChunkOf(s->Items);
    Engine* eng = CurrentEngine;
    if (eng && eng->Chunks.Count < CHUNK_CACHE) {
      chunk->Next = eng->Chunks.Free;
      eng->Chunks.Free = chunk;
      eng->Chunks.Count++;
    } else {
      MemFree(chunk);
    }
  } else {
    MemFree(s->Items);
  }
  s->Items = nullptr;
  s->Capacity = 0;
}

StackEntry* StackGrow(ValueStack* s) {
  StackEntry* fresh;
  int32_t grown;
  if (s->Capacity == 0) {
    Engine* eng = CurrentEngine;
    StackChunk* chunk = eng ? eng->Chunks.Free : nullptr;
    if (chunk) {
      eng->Chunks.Free = chunk->Next;
      eng->Chunks.Count--;
    } else {
      chunk = static_cast<StackChunk*>(MemAlloc(sizeof(StackChunk)));
    }
    fresh = chunk->Entries;
    grown = STACK_CHUNK;
  } else {
    grown = s->Capacity * 2;
    fresh = static_cast<StackEntry*>(MemAlloc(sizeof(StackEntry) * size_t(grown)));
  }
  StackEntry* old = s->Entries();
  for (int32_t i = 0; i < s->Count; i++) fresh[i] = old[i];
  StackStorageRelease(s);
  s->Items = fresh;
  s->Capacity = grown;
  return fresh + s->Count;
}

CodeCard StackValueCard = {CARD_VALUE, 0, 0, {}, {}, {}};

void StackDropBelow(ValueStack* stack, int count, int depth) {
  int32_t top = stack->Count - depth;  // index of the entry at depth
  if (top < 0 || count <= 0) return;
  int32_t low = top - count + 1 < 0 ? 0 : top - count + 1;
  StackEntry* entries = stack->Entries();
  for (int32_t i = top; i >= low; i--) StackEntryRelease(&entries[i]);
  int32_t removed = top - low + 1;
  for (int32_t i = top + 1; i < stack->Count; i++) entries[i - removed] = entries[i];
  stack->Count -= removed;
  if (stack->Count == 0) StackStorageRelease(stack);
}

void StackMoveTop(ValueStack* from, ValueStack* to) {
  if (from->Count == 0) return;
  *StackRoom(to) = from->Entries()[from->Count - 1];
  to->Count++;
  if (--from->Count == 0) StackStorageRelease(from);
}

// ---------------------------------------------------------------- libraries

void AddLibrary(CallContext* ctx, const BuiltinEntry* table, LibraryInit init, LibraryTerm term) {
  EngineScope scope(ctx->Eng);
  LibraryEntry* e = static_cast<LibraryEntry*>(MemAlloc(sizeof(LibraryEntry)));
  e->Table = table;
  e->Init = init;
  e->Term = term;
  e->Next = ctx->Libraries->Head;
  ctx->Libraries->Head = e;
  e->Data = init ? init(ctx, nullptr) : nullptr;
}

void* LibraryData(CallContext* ctx) { return ctx->LibraryData; }

// A copy takes its entries with the list in one block: every interpretation with
// libraries of its own makes one.
static_assert(sizeof(LibraryList) % alignof(LibraryEntry) == 0, "entries follow their list in its block");
LibraryList* LibraryListCopy(CallContext* ctx, LibraryList* parent) {
  size_t count = 0;
  for (LibraryEntry* p = parent ? parent->Head : nullptr; p; p = p->Next) count++;
  LibraryList* list = static_cast<LibraryList*>(MemAlloc(sizeof(LibraryList) + sizeof(LibraryEntry) * count));
  LibraryEntry* block = reinterpret_cast<LibraryEntry*>(list + 1);
  LibraryEntry** tail = &list->Head;
  // The new list must be complete before any init runs, since an init may look
  // things up in its context.
  for (LibraryEntry* p = parent ? parent->Head : nullptr; p; p = p->Next) {
    LibraryEntry* e = block++;
    *e = *p;
    e->Next = nullptr;
    e->InBlock = true;
    *tail = e;
    tail = &e->Next;
  }
  ctx->Libraries = list;
  for (LibraryEntry *e = list->Head, *p = parent ? parent->Head : nullptr; e; e = e->Next, p = p->Next)
    e->Data = e->Init ? e->Init(ctx, p->Data) : nullptr;
  return list;
}

void LibraryListDestroy(CallContext* ctx, LibraryList* list) {
  for (LibraryEntry* e = list->Head; e;) {
    LibraryEntry* next = e->Next;
    if (e->Term) e->Term(ctx, e->Data);
    if (!e->InBlock) MemFree(e);
    e = next;
  }
  MemFree(list);
}

// ---------------------------------------------------------------- function tables

FunctionTable* FunctionTableCreate(FunctionTable* parent, CallContext* owner) {
  FunctionTable* t = static_cast<FunctionTable*>(MemAlloc(sizeof(FunctionTable)));
  t->Parent = parent;
  t->Owner = owner;
  return t;
}

FunctionDef* FunctionDefCreateScript(const char* name, CodeCard* firstCard) {
  FunctionDef* def = static_cast<FunctionDef*>(MemAlloc(sizeof(FunctionDef)));
  def->Name = MemStrdup(name);
  def->IsScript = 1;
  def->Approved = 1;
  def->Code = firstCard;
  return def;
}

// The handles given out for def so far name nothing from now on.
static void FunctionHandlesEnd(Engine* eng, FunctionDef* def) {
  uint32_t slot = def->Slot - 1;
  if (++eng->Handles.Generations[slot] == 0) eng->Handles.Generations[slot] = 1;
}

static void FunctionDefFree(Engine* eng, FunctionDef* def) {
  if (def->Slot) {
    uint32_t slot = def->Slot - 1;
    eng->Handles.Slots[slot] = nullptr;
    FunctionHandlesEnd(eng, def);
    eng->Handles.FreeSlots.push_back(slot);
  }
  CompiledFree(def->Compiled);
  if (def->IsScript && def->Code) FreeChain(eng->Cards, def->Code);
  // Functions loaded from a code image have slots but no names.
  if (def->Names)
    for (int i = 0; i < def->NameCount; i++) MemFree(def->Names[i]);
  MemFree(def->Names);
  MemFree(def->Name);
  MemFree(def);
}

// A definition leaves its table at once, but lives on while a call still runs it.
static void FunctionDefRetire(Engine* eng, FunctionDef* def) {
  def->Removed = true;
  if (def->Slot) FunctionHandlesEnd(eng, def);
  def->Table = nullptr;
  if (def->Running == 0) FunctionDefFree(eng, def);
}

// Takes entry e out of the table's list and index and retires its definition. A table
// holds one definition of a name, but the global code of nested runs that share it may
// stand there several times: the next one of them takes the index over.
static void FunctionEntryRemove(CallContext* ctx, FunctionTable* table, FunctionEntry* e) {
  const char* name = e->Def->Name;
  size_t length = strlen(name);
  if (NameIndexFind(&table->Index, name, length) == e) {
    FunctionEntry* next = name[0] == ':' ? e->Next : nullptr;
    while (next && !NameEqual(next->Def->Name, name)) next = next->Next;
    if (next)
      NameIndexSet(&table->Index, next->Def->Name, next);
    else
      NameIndexRemove(&table->Index, name, length);
  }
  ListUnlink(&table->Head, e);
  FunctionDefRetire(ctx->Eng, e->Def);
  MemFree(e);
}

void FunctionTableRemove(CallContext* ctx, FunctionTable* table, const char* name, bool scriptOnly) {
  auto* e = static_cast<FunctionEntry*>(NameIndexFind(&table->Index, name, strlen(name)));
  if (e && !(scriptOnly && !e->Def->IsScript)) FunctionEntryRemove(ctx, table, e);
}

void FunctionTableRemoveDef(CallContext* ctx, FunctionTable* table, FunctionDef* def) {
  auto* e = static_cast<FunctionEntry*>(NameIndexFind(&table->Index, def->Name, strlen(def->Name)));
  while (e && e->Def != def) e = e->Next;
  if (e) FunctionEntryRemove(ctx, table, e);
}

void FunctionTableAdd(CallContext* ctx, FunctionTable* table, FunctionDef* def) {
  if (!(def->IsScript && def->Name[0] == ':')) FunctionTableRemove(ctx, table, def->Name, false);
  FunctionEntry* e = static_cast<FunctionEntry*>(MemAlloc(sizeof(FunctionEntry)));
  e->Def = def;
  def->Table = table;
  e->Next = table->Head;
  if (e->Next) e->Next->Prev = e;
  table->Head = e;
  NameIndexSet(&table->Index, def->Name, e);
}

void FunctionTableDestroy(CallContext* ctx, FunctionTable* table) {
  for (FunctionEntry* e = table->Head; e;) {
    FunctionEntry* next = e->Next;
    FunctionDefRetire(ctx->Eng, e->Def);
    MemFree(e);
    e = next;
  }
  NameIndexFree(&table->Index);
  MemFree(table);
}

uint64_t FunctionHandle(CallContext* ctx, FunctionDef* def) {
  FunctionHandles& h = ctx->Eng->Handles;
  if (!def->Slot) {
    uint32_t slot;
    if (!h.FreeSlots.empty()) {
      slot = h.FreeSlots.back();
      h.FreeSlots.pop_back();
      h.Slots[slot] = def;
    } else {
      slot = uint32_t(h.Slots.size());
      h.Slots.push_back(def);
      h.Generations.push_back(1);
    }
    def->Slot = slot + 1;
  }
  uint32_t slot = def->Slot - 1;
  // A retired definition's handle is of generation 0, which never names one.
  if (def->Removed) return slot;
  return (uint64_t(h.Generations[slot]) << 32) | slot;
}

// A table that looks in its own entries first (the security functions') takes the
// built-ins next and the enclosing tables' script functions last.
FunctionDef* FunctionFindIn(CallContext* ctx, FunctionTable* first, const char* name, bool report) {
  bool ownFirst = first && first->OwnFirst;
  size_t length = strlen(name);
  for (FunctionTable* t = first; t; t = ownFirst ? nullptr : t->Parent) {
    auto* e = static_cast<FunctionEntry*>(NameIndexFind(&t->Index, name, length));
    if (e && (e->Def->IsScript || t == first)) return e->Def;
  }
  CallContext* owner = first ? first->Owner : ctx;
  for (LibraryEntry* lib = owner->Libraries ? owner->Libraries->Head : nullptr; lib; lib = lib->Next) {
    for (const BuiltinEntry* b = lib->Table; b && b->Name; b++) {
      if (!NameEqual(b->Name, name)) continue;
      FunctionDef* def = static_cast<FunctionDef*>(MemAlloc(sizeof(FunctionDef)));
      def->Name = MemStrdup(b->Name);
      def->Entry = b;
      def->LibraryData = lib->Data;
      def->Approved = (b->Secure == 0 && SecurityIsActive(owner->Security)) ? 0 : 1;
      FunctionTableAdd(ctx, first, def);
      return def;
    }
  }
  if (ownFirst)
    for (FunctionTable* t = first->Parent; t; t = t->Parent) {
      auto* e = static_cast<FunctionEntry*>(NameIndexFind(&t->Index, name, length));
      if (e && e->Def->IsScript) return e->Def;
    }
  if (report) RaiseErrorOnce(ctx, E1403, name);
  return nullptr;
}

FunctionDef* FunctionFind(CallContext* ctx, const char* name, bool report) {
  return FunctionFindIn(ctx, ctx->Functions, name, report);
}

// ---------------------------------------------------------------- preparation

bool IsGlobalInit(const FunctionDef* fn) { return strcmp(fn->Name, GLOBAL_INIT_NAME) == 0; }

// Names are taken only while a function is prepared: its slots, and the frames of its
// compiled form, are fixed from then on.
static void AddName(FunctionDef* fn, const char* name) {
  fn->Names = static_cast<char**>(MemRealloc(fn->Names, sizeof(char*) * size_t(fn->NameCount + 1)));
  fn->Names[fn->NameCount++] = MemStrdup(name);
}

static int FindName(FunctionDef* fn, const char* name) {
  for (int i = fn->NameCount - 1; i >= 0; i--)
    if (NameEqual(fn->Names[i], name)) return i;
  return -1;
}

static void CollectParameters(CardStore* cards, FunctionDef* fn) {
  CodeCard* close = fn->Code->Prev;
  while (close && close->Kind != CARD_CALL_CLOSE) close = close->Prev;
  if (!close) return;
  CodeCard* open = close->Pair;
  for (CodeCard* c = close->Prev; c && c != open; c = c->Prev)
    if (c->Kind == CARD_NAME) AddName(fn, c->Payload.Name);
  fn->DeclaredParams = fn->NameCount;
  if (!open) return;
  for (CodeCard* c = open; c;) {
    CodeCard* next = c->Next;
    bool last = (c == close);
    FreeCard(cards, c);
    if (last) break;
    c = next;
  }
}

// Binds a name card once: to a global (the card then holds that global's Var), to a
// parameter or local slot, or, in a function, to a new local.
// The global code of an interpretation sees the globals of the context it runs in (its
// own table, a fresh one, or a function's lent locals before the enclosing globals);
// functions see those of the context that owns their table.
static GlobalTable* VisibleGlobals(CallContext* ctx, FunctionDef* fn, bool global) {
  if (global || !fn->Table || !fn->Table->Owner) return ctx->Globals;
  return fn->Table->Owner->Globals;
}

static void BindName(CallContext* ctx, FunctionDef* fn, CodeCard* card, bool global) {
  const char* name = card->Payload.Name;
  GlobalTable* globals = VisibleGlobals(ctx, fn, global);
  if (!global) {
    int index = FindName(fn, name);
    if (index >= 0) {
      CardReleaseName(ctx->Eng->Cards, card);
      card->Kind = CARD_LOCAL;
      card->Payload.Local = index - fn->DeclaredParams;
      return;
    }
  }
  Var* v = GlobalTableFind(globals, name);
  if (!v && global) {
    GlobalTable* home = globals;
    while (home->LocalsOnly && home->Parent) home = home->Parent;
    v = GlobalTableAdd(ctx, home, name, VarCreate(ctx, VEK_UNKNOWN, 0), false);
  }
  if (v) {
    CardReleaseName(ctx->Eng->Cards, card);
    card->Kind = CARD_VALUE;
    card->Payload.Value = v;
    return;
  }
  AddName(fn, name);
  CardReleaseName(ctx->Eng->Cards, card);
  card->Kind = CARD_LOCAL;
  card->Payload.Local = fn->NameCount - 1 - fn->DeclaredParams;
}

static void PrepareFunction(CallContext* ctx, FunctionDef* fn) {
  bool global = IsGlobalInit(fn);
  if (!global) CollectParameters(ctx->Eng->Cards, fn);
  CodeCard* end = fn->Code->Pair;
  for (CodeCard* c = fn->Code->Next; c && c != end; c = c->Next)
    if (c->Kind == CARD_NAME) BindName(ctx, fn, c, global);
  GlobalTable* globals = VisibleGlobals(ctx, fn, global);
  for (CodeCard* c = fn->Code->Next; c && c != end; c = c->Next) {
    if (c->Kind != CARD_CALL_NAME) continue;
    const char* name = CardCallName(ctx->Eng->Cards, c);
    int index = global ? -1 : FindName(fn, name);
    Var* v = index >= 0 ? nullptr : GlobalTableFind(globals, name);
    if (index < 0 && !v) continue;
    CodeCard* call = NewCard(ctx->Eng->Cards, c);
    call->Kind = OP_CALL_VALUE;
    call->Pair = c->Pair;
    if (c->Pair) c->Pair->Pair = call;
    c->Pair = nullptr;
    CardReleaseCall(ctx->Eng->Cards, c);
    if (index >= 0) {
      c->Kind = CARD_LOCAL;
      c->Payload.Local = index - fn->DeclaredParams;
    } else {
      c->Kind = CARD_VALUE;
      c->Payload.Value = v;
    }
    c = call;
  }
  fn->Prepared = 1;
}

void FunctionPrepare(CallContext* ctx, FunctionDef* fn) {
  if (fn->IsScript && !fn->Prepared) PrepareFunction(ctx, fn);
}

// ---------------------------------------------------------------- calls

void FunctionDefFreeRetired(Engine* eng, FunctionDef* fn) { FunctionDefFree(eng, fn); }

void LocalsRelease(Var** locals, int count) {
  for (int k = 0; k < count; k++) {
    if (Var* v = locals[k]) {
      VarUnbind(v);
      VarRelease(v);
    }
  }
}

// The frame holds the arguments of the stack (bound while the call runs), the
// parameter slots the compiled form names beyond them, and the locals, made at first use.
bool CallFunction(FunctionDef* fn, CallContext* caller, ValueStack* stack, int argc) {
  if (!fn->Approved && !SecurityGuard(caller->Security, caller, stack, argc, fn->Name, nullptr)) return false;
  Engine* eng = caller->Eng;
  CallContext callee;
  CallContextInit(&callee, caller, fn, nullptr, argc);
  fn->Running++;
  const CompiledCode* code = nullptr;
  int params = argc, locals = 0;
  if (fn->IsScript) {
    if (!fn->Prepared) PrepareFunction(&callee, fn);
    if (eng->Tier != TIER_WALKER) code = CompiledForm(fn, &callee);
    if (code && CompiledParameters(code) > params) params = CompiledParameters(code);
    // Compiled code keeps the global Vars it names in slots after its own count of
    // locals, which is the function's (a prepared function takes no further names).
    locals = code ? CompiledLocals(code) : fn->NameCount - fn->DeclaredParams;
  }
  SlotMark mark;
  size_t globals = code ? size_t(CompiledGlobals(code)) : 0;
  Var** frame = SlotTake(eng, size_t(params + locals) + globals, &mark) + params;
  for (int i = 0; i < argc; i++) {
    Var* v = StackVar(stack, argc - i);
    VarBind(v);
    frame[-1 - i] = v;
  }
  for (int j = argc; j < params; j++) frame[-1 - j] = nullptr;
  for (int k = 0; k < locals; k++) frame[k] = nullptr;
  callee.Frame = frame;
  if (fn->IsScript) {
    if (code)
      RunCompiled(fn, &callee, code);
    else if (callee.State == RUN_OK)
      RunScriptFunction(fn, &callee);
  } else {
    const BuiltinEntry* b = fn->Entry;
    if (argc < b->MinArgs || (b->MaxArgs != -1 && argc > b->MaxArgs)) {
      RaiseErrorOnce(&callee, E5001, argc, fn->Name);
    } else {
      callee.LibraryData = fn->LibraryData;
      b->Handler(&callee);
    }
  }
  CallOutcome(caller, &callee);
  LocalsRelease(frame, locals);
  for (int i = 0; i < argc; i++) VarUnbind(frame[-1 - i]);
  SlotGive(eng, mark);
  bool value = false;
  if (Var* r = callee.ReturnVar) {
    // A member given by reference may belong to an argument that goes with the call
    // (a structure passed with "="): the bind keeps it while the expression uses it.
    if (callee.ReturnMode != RETURN_REFERENCE) {
      StackPushVar(caller, stack, r, OWN_CARD_AND_VAR);
    } else if (r->IsMember) {
      VarBind(r);
      StackPushVar(caller, stack, r, OWN_BIND);
    } else {
      StackPushVar(caller, stack, r, OWN_CARD);
    }
    value = true;
  }
  CallContextEnd(&callee);
  FunctionCallEnds(eng, fn);
  return value;
}

bool FunctionCall(CallContext* ctx, FunctionDef* fn, ValueStack* args, Var** result) {
  EngineScope scope(ctx->Eng);
  bool value = CallFunction(fn, ctx, args, args->Count);
  if (result) *result = value ? StackVar(args, 1) : nullptr;
  return ctx->State == RUN_OK;
}

// A compiled function that passes no guard takes its frame straight from the Vars and
// gives its number unboxed; anything else (its first call, which compiles it, the
// walker, a built-in, a guarded function) is the general call with a list on the machine
// stack.
bool FunctionCallVars(CallContext* ctx, FunctionDef* fn, Var* const* args, int argc, CallValue* value) {
  Engine* eng = ctx->Eng;
  if (eng != CurrentEngine) {
    EngineScope scope(eng);
    return FunctionCallVars(ctx, fn, args, argc, value);
  }
  value->Type = VEK_UNKNOWN;
  value->Ownership = OWN_NONE;
  value->Value = nullptr;
  const CompiledCode* code = fn->Compiled;
  if (!code || !fn->Approved || eng->Tier == TIER_WALKER) {
    ValueStack stack;
    for (int i = 0; i < argc; i++) StackPushVar(ctx, &stack, args[i], OWN_CARD);
    if (CallFunction(fn, ctx, &stack, argc)) {
      StackEntry* top = StackAt(&stack, 1);
      value->Value = top->Value;
      value->Ownership = top->Ownership;
      stack.Count--;
    }
    StackClear(&stack);
    return ctx->State == RUN_OK;
  }
  int params = argc > CompiledParameters(code) ? argc : CompiledParameters(code);
  int locals = CompiledLocals(code);
  SlotMark mark;
  Var** frame = SlotTake(eng, size_t(params + locals + CompiledGlobals(code)), &mark) + params;
  for (int i = 0; i < argc; i++) {
    VarBind(args[i]);
    frame[-1 - i] = args[i];
  }
  for (int j = argc; j < params; j++) frame[-1 - j] = nullptr;
  CallContext callee;
  CallContextInit(&callee, ctx, fn, frame, argc);
  fn->Running++;
  RunCompiledNumber(fn, &callee, code);
  CallOutcome(ctx, &callee);
  LocalsRelease(frame, locals);
  for (int i = 0; i < argc; i++) VarUnbind(frame[-1 - i]);
  SlotGive(eng, mark);
  if (Var* r = callee.ReturnVar) {
    // Held as CallFunction pushes it.
    value->Value = r;
    if (callee.ReturnMode != RETURN_REFERENCE) {
      value->Ownership = OWN_CARD_AND_VAR;
    } else if (r->IsMember) {
      VarBind(r);
      value->Ownership = OWN_BIND;
    } else {
      value->Ownership = OWN_CARD;
    }
  } else if (callee.NumberType != VEK_UNKNOWN) {
    value->Type = callee.NumberType;
    if (value->Type == VEK_FLOAT)
      value->Float = callee.Number.Float;
    else
      value->Long = callee.Number.Long;
  }
  CallContextEnd(&callee);
  FunctionCallEnds(eng, fn);
  return ctx->State == RUN_OK;
}

ValueStack* ArgListCreate(CallContext* ctx) {
  EngineScope scope(ctx->Eng);
  return new (MemAlloc(sizeof(ValueStack))) ValueStack();
}

void ArgListAdd(CallContext* ctx, ValueStack* list, Var* var, bool owned) {
  if (ctx->Eng != CurrentEngine) {  // a host filling a list between runs: the room is still the engine's
    EngineScope scope(ctx->Eng);
    StackPushVar(ctx, list, var, owned ? OWN_CARD_AND_VAR : OWN_CARD);
    return;
  }
  StackPushVar(ctx, list, var, owned ? OWN_CARD_AND_VAR : OWN_CARD);
}

void ArgListFree(CallContext* ctx, ValueStack* list) {
  if (!list) return;
  EngineScope scope(ctx->Eng);
  StackClear(list);
  MemFree(list);
}

// ---------------------------------------------------------------- built-in interface

int ParamCount(CallContext* ctx) { return ctx->ArgCount; }

Var* GetParam(CallContext* ctx, int i) {
  if (i < 0 || i >= ctx->ArgCount) {
    RaiseError(ctx, E1404, i + 1, ctx->Function ? ctx->Function->Name : "");
    return nullptr;
  }
  return ctx->Frame[-1 - i];
}

char* GetParamText(CallContext* ctx, int i) {
  Var* v = GetParamChecked(ctx, i, CHECK_STRING);
  if (!v) return nullptr;
  int32_t count = 0;
  const char* text = reinterpret_cast<const char*>(VarSpan(ctx, v, &count));
  if (!text) return MemStrdup("");
  const void* zero = memchr(text, 0, size_t(count));
  return MemStrndup(text, zero ? size_t(static_cast<const char*>(zero) - text) : size_t(count));
}

Var* NameListCreate(CallContext* ctx) {
  Var* list = VarCreate(ctx, VEK_BYTE, 2);
  VarMarkString(list);
  return list;
}

void NameListAdd(CallContext* ctx, Var* list, int32_t* count, const char* name, size_t length) {
  Var* element = VarCreateElement(ctx, list, (*count)++);
  VarPutData(ctx, element, name, 0, int32_t(length));
  VarPutData(ctx, element, "", int32_t(length), 1);
  VarRelease(element);
}

void NameListEnd(CallContext* ctx, Var* list, int32_t count) {
  Var* end = VarCreateElement(ctx, list, count);
  VarFreeArray(ctx, end);
  VarRelease(end);
  ReturnVar(ctx, list, RETURN_NEW);
}

static int CheckReason(CallContext* ctx, Var* var, int check, unsigned* need, unsigned* have) {
  int kind = check & 0xF0;
  unsigned dim = unsigned(check & 0x0F);
  if (kind == CHECK_STRING && dim == 0) dim = 1;
  unsigned vdim = unsigned(VarDimension(var));
  int type = VarDataType(var);
  if ((dim > 0 || kind == CHECK_ARRAY) && VarIsNull(ctx, var)) return REASON_NOT_NULL;
  if (kind == CHECK_ARRAY) return vdim == 0 ? REASON_ARRAY : 0;
  if ((kind == CHECK_BYTE || kind == CHECK_STRING) && dim == 1 && !(vdim == 1 && type == VEK_BYTE))
    return REASON_STRING;
  if (vdim == dim) {
    switch (kind) {
      case CHECK_WHOLE: return type == VEK_BYTE || type == VEK_INT ? 0 : REASON_WHOLE;
      case CHECK_NUMERIC: return type >= VEK_BYTE ? 0 : REASON_NUMERIC;
      case CHECK_LONG: return type == VEK_INT ? 0 : REASON_LONG;
      case CHECK_BYTE:
      case CHECK_STRING: return type == VEK_BYTE ? 0 : REASON_BYTE;
      case CHECK_STRUCT: return type == VEK_STRUCT ? 0 : REASON_STRUCT;
      default: return 0;
    }
  }
  *need = dim;
  *have = vdim;
  return dim > 0 ? REASON_DIMENSION : REASON_NOT_ARRAY;
}

// The general check, and the report of a parameter that fails it.
[[gnu::noinline]] static bool CheckFully(CallContext* ctx, Var* var, int check, int number) {
  unsigned need = 0, have = 0;
  int reason = CheckReason(ctx, var, check, &need, &have);
  if (reason == 0) {
    if ((check & 0xF0) == CHECK_STRING) VarMarkString(var);
    return true;
  }
  char reasonText[96], param[16] = "", name[97], named[104] = "";
  snprintf(reasonText, sizeof reasonText, MessageText(reason), need, have);
  if (number > 0) snprintf(param, sizeof param, " %d", number);
  if (VarFindName(ctx, var, name, sizeof name)) snprintf(named, sizeof named, "(%s) ", name);
  RaiseError(ctx, E5002, param, named, ctx->Function ? ctx->Function->Name : "", reasonText);
  return false;
}

static inline bool Check(CallContext* ctx, Var* var, int check, int number) {
  return check == 0 || ParamPasses(var, check) || CheckFully(ctx, var, check, number);
}

Var* GetParamChecked(CallContext* ctx, int i, int check) {
  if (i >= 0 && i < ctx->ArgCount) {
    Var* v = ctx->Frame[-1 - i];
    if (check == 0 || ParamPasses(v, check)) return v;
  }
  Var* v = GetParam(ctx, i);
  if (!v || !CheckFully(ctx, v, check, i + 1)) return nullptr;
  return v;
}

bool CheckVar(CallContext* ctx, Var* var, int check) { return Check(ctx, var, check, 0); }

// A result replaces any given before: the one before goes, and no number is left.
static void ReturnNumber(CallContext* ctx, uint8_t type) {
  if (ctx->ReturnVar && ctx->ReturnMode != RETURN_REFERENCE) VarRelease(ctx->ReturnVar);
  ctx->ReturnVar = nullptr;
  ctx->NumberType = type;
}

void ReturnVar(CallContext* ctx, Var* var, int mode) {
  ReturnNumber(ctx, VEK_UNKNOWN);
  // A copy that the caller would let go at once is not made: the call gives no value,
  // and the caller takes none (the Var to be copied may go with the call).
  if (mode == RETURN_COPY && ctx->ResultUnused) return;
  if (mode == RETURN_COPY) var = VarCopy(ctx, var);
  if (mode != RETURN_REFERENCE && VarDimension(var) > 0) VarBind(var);
  ctx->ReturnVar = var;
  ctx->ReturnMode = mode;
}

void ReturnLong(CallContext* ctx, int32_t value) {
  if (!ctx->NumberWanted) {
    ReturnVar(ctx, VarCreateLong(ctx, value), RETURN_NEW);
    return;
  }
  ReturnNumber(ctx, VEK_INT);
  ctx->Number.Long = value;
}

void ReturnFloat(CallContext* ctx, double value) {
  if (!ctx->NumberWanted) {
    ReturnVar(ctx, VarCreateFloat(ctx, value), RETURN_NEW);
    return;
  }
  ReturnNumber(ctx, VEK_FLOAT);
  ctx->Number.Float = value;
}
