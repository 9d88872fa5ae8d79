// context.cpp - the engine instance, call contexts, name tables and the program run.
//
// EngineCreate makes the pools and the root context with its tables; Interpret makes a
// child context for one interpretation, tokenizes the source into the function table,
// runs ":Global Initialization:" and, for a program, main with _argc/_argv, and then
// restores its caller's state, so an error inside a nested interpretation ends only
// that interpretation. Function-call contexts live on the machine stack and share
// every table with their caller.
#include "engine/context.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/call.h"
#include "engine/card.h"
#include "engine/compiled.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/profile.h"
#include "engine/security.h"
#include "engine/tokenizer.h"
#include "engine/value.h"

// Builds an engine with its root context, runs source text in contexts chained to it, and takes
// everything down again. A context starts with its parent's table pointers and replaces those its
// OwnFlags name; the same flags later decide which tables it frees. Interpret ties the parts
// together: it creates a child context, tokenizes into it, hands it to Run and destroys it. Entry
// points that allocate open an EngineScope first, because the memory account and value pools in
// use are per-thread state. Tables must go after the contexts chained to them, and the account
// goes last of all.
static std::string ProgramPath;
// The highest possible address: no stack position lies above it, so the first function entry after
// a reset cannot skip the host's poll.
static const char* const ENTRY_NONE = reinterpret_cast<const char*>(UINTPTR_MAX);
volatile int BreakFlag = 0;
volatile int QuitFlag = 0;
volatile int SignalFlag = 0;
thread_local const void* EngineStackFloor;
thread_local Engine* CurrentEngine;

// The two Use calls install the engine's account and value pools and hand back the ones they
// replace, which the destructor puts back. Scopes must therefore end in the reverse order of their
// making, as locals do.
EngineScope::EngineScope(Engine* eng)
    : Previous(CurrentEngine),
      PreviousAccount(MemAccountUse(eng->Account)),
      PreviousValues(ValueStateUse(eng->Values)) {
  // An engine entered afresh may be on another thread's stack than at its last entry.
  if (Previous != eng) {
    eng->EntryPolled = ENTRY_NONE;
    eng->EntryQuietDepth = -1;
  }
  CurrentEngine = eng;
}

EngineScope::~EngineScope() {
  CurrentEngine = Previous;
  MemAccountUse(PreviousAccount);
  ValueStateUse(PreviousValues);
}

int EngineStartup(const char* programPath) {
  // A std::string cannot be built from a null pointer, so null becomes the empty path. The text is
  // shared by the whole process, and a pointer from EngineProgramPath holds only until the next
  // startup or shutdown.
  ProgramPath = programPath ? programPath : "";
  return ENGINE_VERSION;
}

void EngineShutdown() { ProgramPath.clear(); }

const char* EngineProgramPath() { return ProgramPath.c_str(); }

const char* EngineProfileName() { return PROFILE_PROGRAM; }

const char* EngineVersionText() { return VERSION_TEXT; }

void EngineSetStackFloor(const void* floor) { EngineStackFloor = floor; }

// ---------------------------------------------------------------- global tables

Var* GlobalTableAdd(CallContext* ctx, GlobalTable* table, const char* name, Var* var, bool borrowed) {
  (void)ctx;
  // Next is not set here although list walks stop at null, so this relies on MemAlloc giving
  // zeroed memory, as the other records made in this code do.
  GlobalEntry* e = static_cast<GlobalEntry*>(MemAlloc(sizeof(GlobalEntry)));
  e->Borrowed = borrowed;
  // A borrowed entry keeps the caller's pointers, so the name and the Var must outlive the table.
  // Otherwise the name is copied and the table takes over the caller's reference to the Var, which
  // GlobalEntryFree unbinds and releases.
  e->Name = borrowed ? const_cast<char*>(name) : MemStrdup(name);
  e->Value = var;
  if (!borrowed) VarBind(var);
  // A lookup takes the first entry of a name, as a walk over the list would.
  if (!NameIndexFind(&table->Index, e->Name, strlen(e->Name))) NameIndexSet(&table->Index, e->Name, e);
  if (table->Tail)
    table->Tail->Next = e;
  else
    table->Head = e;
  table->Tail = e;
  return var;
}

GlobalTable* GlobalTableCreate(CallContext* ctx, GlobalTable* parent, bool withArgs) {
  GlobalTable* t = static_cast<GlobalTable*>(MemAlloc(sizeof(GlobalTable)));
  t->Parent = parent;
  // A table with its own _argc and _argv hides those of its parents, so the arguments Run stores
  // for a nested program leave the outer program's untouched.
  if (withArgs) {
    GlobalTableAdd(ctx, t, "_argc", VarCreate(ctx, VEK_INT, 0), false);
    Var* argv = VarCreate(ctx, VEK_BYTE, 2);
    VarMarkString(argv);
    GlobalTableAdd(ctx, t, "_argv", argv, false);
  }
  return t;
}

// Borrowed entries point at names and Vars that belong to someone else.
static void GlobalEntryFree(GlobalEntry* e) {
  if (!e->Borrowed) {
    VarUnbind(e->Value);
    VarRelease(e->Value);
    MemFree(e->Name);
  }
  MemFree(e);
}

void GlobalTableDestroy(GlobalTable* table) {
  if (!table) return;
  for (GlobalEntry* e = table->Head; e;) {
    GlobalEntry* next = e->Next;
    GlobalEntryFree(e);
    e = next;
  }
  NameIndexFree(&table->Index);
  MemFree(table);
}

Var* GlobalTableFind(GlobalTable* table, const char* name) {
  size_t length = strlen(name);
  // The innermost table is asked first, so a name in a child table hides the same name further
  // out.
  for (; table; table = table->Parent)
    if (auto* e = static_cast<GlobalEntry*>(NameIndexFind(&table->Index, name, length))) return e->Value;
  return nullptr;
}

Var* GlobalFind(CallContext* ctx, const char* name) { return GlobalTableFind(ctx->Globals, name); }

Var* GlobalCreate(CallContext* ctx, const char* name) {
  // The whole chain is searched before anything is made, so a name known to an enclosing table
  // gives that Var; a new one goes into the innermost table with an unknown type.
  Var* v = GlobalTableFind(ctx->Globals, name);
  if (v) return v;
  EngineScope scope(ctx->Eng);  // made by a host outside a run, it is still the engine's
  return GlobalTableAdd(ctx, ctx->Globals, name, VarCreate(ctx, VEK_UNKNOWN, 0), false);
}

// ---------------------------------------------------------------- defines

void DefineAdd(DefineTable* table, const char* name, size_t nameLength, const char* text, size_t textLength) {
  // Only this table is searched: a define of the same name in a parent is hidden, not replaced,
  // and shows again once this table is gone. The index entry goes before the name it was set with
  // is freed.
  if (auto* old = static_cast<DefineEntry*>(NameIndexFind(&table->Index, name, nameLength))) {
    NameIndexRemove(&table->Index, name, nameLength);
    ListUnlink(&table->Head, old);
    MemFree(old->Name);
    MemFree(old->Text);
    MemFree(old);
  }
  DefineEntry* e = static_cast<DefineEntry*>(MemAlloc(sizeof(DefineEntry)));
  e->Name = MemStrndup(name, nameLength);
  e->Text = MemStrndup(text, textLength);
  e->Next = table->Head;
  if (e->Next) e->Next->Prev = e;
  table->Head = e;
  NameIndexSet(&table->Index, e->Name, e);
}

const char* DefineFind(DefineTable* table, const char* name, size_t nameLength) {
  // The text returned still belongs to its entry, so it is good only until the name is defined
  // again in that table or the table is destroyed.
  for (; table; table = table->Parent)
    if (auto* e = static_cast<DefineEntry*>(NameIndexFind(&table->Index, name, nameLength))) return e->Text;
  return nullptr;
}

void DefineTableDestroy(DefineTable* table) {
  for (DefineEntry* e = table->Head; e;) {
    DefineEntry* next = e->Next;
    MemFree(e->Name);
    MemFree(e->Text);
    MemFree(e);
    e = next;
  }
  NameIndexFree(&table->Index);
  MemFree(table);
}

void DefineString(CallContext* ctx, const char* name, const char* value) {
  EngineScope scope(ctx->Eng);
  DefineAdd(ctx->Defines, name, strlen(name), value, strlen(value));
}

// Every engine defines its libraries' constants this way, so the digits are made here
// rather than through the formatted-output machinery.
void DefineLong(CallContext* ctx, const char* name, long value) {
  // Room for the longest 64-bit value: 19 digits, a sign and the closing zero make 21 characters.
  char text[24];
  char* p = text + sizeof text;
  *--p = 0;
  // Negating in unsigned arithmetic is defined even for the most negative long, whose magnitude
  // does not fit a long. The digits are then written backwards from the end: -120 puts down 0, 2,
  // 1 and last the minus sign. The do loop runs at least once, so 0 gives "0".
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--p = '-';
  DefineString(ctx, name, p);
}

// ---------------------------------------------------------------- cleanups

void AddCleanup(CallContext* ctx, CleanupFunction function, void* data) {
  // New entries go to the head, so the last cleanup added runs first. A context without a list of
  // its own adds to the one it shares, and the function then runs when the owner of that list
  // ends, not when this call returns.
  CleanupEntry* e = static_cast<CleanupEntry*>(MemAlloc(sizeof(CleanupEntry)));
  e->Function = function;
  e->Data = data;
  e->Next = ctx->Cleanups->Head;
  ctx->Cleanups->Head = e;
}

static void CleanupsRun(CallContext* ctx, CleanupList* list) {
  // An entry may add further cleanups while it runs (an exit handler that registers
  // another); take entries off the head one at a time.
  while (CleanupEntry* e = list->Head) {
    // The entry is unlinked before its function runs, so one added meanwhile becomes the new head
    // and is not lost. The state is cleared for each entry, so that an exit or error in one
    // handler does not stop the next. Data is not freed here; that is left to the function.
    list->Head = e->Next;
    ctx->State = RUN_OK;
    e->Function(ctx, e->Data);
    MemFree(e);
  }
  MemFree(list);
}

// ---------------------------------------------------------------- contexts

void ContextInit(CallContext* ctx, CallContext* parent, FunctionDef* function, Var** frame, int argc,
                 uint8_t ownFlags) {
  CallContextInit(ctx, parent, function, frame, argc);
  ctx->OwnFlags = ownFlags;
}

static void ContextOwnTables(CallContext* ctx) {
  // Each pointer in ctx is still the parent's at this point. Defines, globals, functions and
  // cleanups chain a fresh table to it, and libraries are copied from it, so the parent's fields
  // must have been taken over before this runs.
  uint8_t flags = ctx->OwnFlags;
  if (flags & CTX_OWN_DEFINES) {
    DefineTable* t = static_cast<DefineTable*>(MemAlloc(sizeof(DefineTable)));
    t->Parent = ctx->Defines;
    ctx->Defines = t;
  }
  if (flags & CTX_OWN_GLOBALS) ctx->Globals = GlobalTableCreate(ctx, ctx->Globals, true);
  if (flags & CTX_OWN_FUNCTIONS) ctx->Functions = FunctionTableCreate(ctx->Functions, ctx);
  if (flags & CTX_OWN_CLEANUPS) {
    CleanupList* l = static_cast<CleanupList*>(MemAlloc(sizeof(CleanupList)));
    l->Parent = ctx->Cleanups;
    ctx->Cleanups = l;
  }
  if (flags & CTX_OWN_GUARD) ctx->Security = SecurityCreate(ctx, ctx->Eng->SecurityFile);
  if (flags & CTX_OWN_LIBRARIES) ctx->Libraries = LibraryListCopy(ctx, ctx->Libraries);
}

uint32_t ContextSerial(CallContext* ctx) {
  if (!ctx->Serial) {
    uint32_t& serials = ctx->Eng->ContextSerials;
    // When the counter wraps to 0 it is raised once more, to 1, since 0 marks a context that has
    // no number yet.
    if (!++serials) ++serials;
    ctx->Serial = serials;
  }
  return ctx->Serial;
}

CallContext* ContextCreate(CallContext* parent, FunctionDef* function, Var** frame, int argc, uint8_t ownFlags) {
  CallContext* ctx = static_cast<CallContext*>(MemAlloc(sizeof(CallContext)));
  ContextInit(ctx, parent, function, frame, argc, ownFlags);
  ContextOwnTables(ctx);
  return ctx;
}

static void ContextReleaseTables(CallContext* ctx) {
  uint8_t flags = ctx->OwnFlags;
  if (!flags) return;
  // Cleanups and library teardown set the state to RUN_OK for their own work, so the state the run
  // ended with is kept and put back at the end.
  uint16_t saved = ctx->State;
  // Cleanups run first because they may call script functions and use globals, which must still
  // exist. The pointers in ctx are not cleared afterwards, so the context must not be used for
  // lookups once this returns.
  if (flags & CTX_OWN_CLEANUPS) CleanupsRun(ctx, ctx->Cleanups);
  if (flags & CTX_OWN_GUARD) {
    SecurityTerm(ctx->Security, ctx);
    SecurityDestroy(ctx->Security, ctx);
  }
  if (flags & CTX_OWN_LIBRARIES) {
    ctx->State = RUN_OK;
    LibraryListDestroy(ctx, ctx->Libraries);
  }
  if (flags & CTX_OWN_FUNCTIONS) FunctionTableDestroy(ctx, ctx->Functions);
  if (flags & CTX_OWN_GLOBALS) GlobalTableDestroy(ctx->Globals);
  if (flags & CTX_OWN_DEFINES) DefineTableDestroy(ctx->Defines);
  ctx->State = saved;
}

void ContextEnd(CallContext* ctx) {
  if (ctx->OwnFlags) ContextReleaseTables(ctx);
  if (ctx->Parent) ctx->Parent->Child = nullptr;
}

void ContextDestroy(CallContext* ctx) {
  ContextEnd(ctx);
  // A context with a parent gives back only itself and its own tables. The root goes on to release
  // what the engine holds, but the Engine object is left for EngineDestroy to delete.
  if (ctx->Parent) {
    MemFree(ctx);
    return;
  }
  Engine* eng = ctx->Eng;
  if (eng->MachineEnd) eng->MachineEnd(eng->Machine);
  VarRelease(eng->Placeholder);
  CardStoreDestroy(eng->Cards);
  for (char* name : eng->SourceNames) MemFree(name);
  MemFree(eng->SecurityFile);
  MemFree(ctx);
}

CallContext* ContextParent(CallContext* ctx) { return ctx->Parent; }

// ---------------------------------------------------------------- slot frames

constexpr size_t SLOT_BLOCK = 1024;

static SlotBlock* SlotBlockMake(SlotBlock* prev, size_t size) {
  // Slots is declared with one element but stands last in the block, so the allocation is the
  // offset of Slots plus room for size pointers.
  SlotBlock* block = static_cast<SlotBlock*>(MemAlloc(offsetof(SlotBlock, Slots) + sizeof(Var*) * size));
  block->Prev = prev;
  block->Size = size;
  // Blocks of 1024 slots get Below 0, 1024, 2048 and so on, which lets SlotDepth give the total
  // depth without a walk.
  block->Below = prev ? prev->Below + prev->Size : 0;
  return block;
}

static void SlotFreeFrom(SlotBlock* block) {
  while (block) {
    SlotBlock* next = block->Next;
    MemFree(block);
    block = next;
  }
}

// The frame goes into the next block, which is made (or made larger) as needed.
Var** SlotGrow(Engine* eng, size_t count) {
  SlotBlock* block = eng->SlotCurrent;
  SlotBlock* next = block->Next;
  // A frame is never split over two blocks. With 1000 of 1024 slots taken, a call for 50 leaves
  // the last 24 unused and starts a new block with SlotTop 50. Blocks after the current one hold
  // no live frames, so one that is too small can be freed with all that follow it.
  if (next && next->Size < count) {
    SlotFreeFrom(next);
    next = nullptr;
  }
  if (!next) {
    next = SlotBlockMake(block, count > SLOT_BLOCK ? count : SLOT_BLOCK);
    block->Next = next;
  }
  eng->SlotCurrent = next;
  eng->SlotTop = count;
  return next->Slots;
}

// Back in block keep: the block after it stays for the next growth, those beyond go.
void SlotShrink(Engine* eng, SlotBlock* keep) {
  // Keeping one spare block spares a loop whose calls cross a block's end from allocating and
  // freeing a block on every call. SlotTop is not touched here; SlotGive sets it from its mark.
  if (SlotBlock* spare = keep->Next) {
    SlotFreeFrom(spare->Next);
    spare->Next = nullptr;
  }
  eng->SlotCurrent = keep;
}

// ---------------------------------------------------------------- engine

CallContext* EngineCreate(void* host, const HostCallbacks* callbacks) {
  // The parentheses matter: they zero every field without an initializer of its own, and the code
  // below counts on null pointers and zero counters.
  Engine* eng = new Engine();
  eng->Account = MemAccountCreate();
  // The account must exist before this scope, so that what follows is counted in it. The value
  // state does not exist yet, so the scope installs none and it has to be put in use by hand
  // below.
  EngineScope scope(eng);
  eng->Values = ValueStateCreate();
  ValueStateUse(eng->Values);
  eng->RandomSeed = 1;
  CallContext* root = static_cast<CallContext*>(MemAlloc(sizeof(CallContext)));
  root->OwnFlags = 0x7F;
  root->State = RUN_OK;
  eng->Host = host;
  if (callbacks) eng->Callbacks = *callbacks;
  if (eng->Callbacks.SecurityFile) {
    // The callbacks are pointed at the engine's own copy of the path, so the host may free its
    // string after this call.
    eng->SecurityFile = MemStrdup(eng->Callbacks.SecurityFile);
    eng->Callbacks.SecurityFile = eng->SecurityFile;
  }
  eng->Cards = CardStoreCreate();
  // Slot 0 is never given, so that the handle 0 names no definition (FunctionFromHandle).
  eng->Handles.Slots.push_back(nullptr);
  eng->Handles.Generations.push_back(1);
  eng->SlotCurrent = SlotBlockMake(nullptr, SLOT_BLOCK);
  eng->EntryPolled = ENTRY_NONE;
  eng->EntryQuietDepth = -1;
  PollTestMake(eng);
  eng->Placeholder = VarCreate(root, VEK_UNKNOWN, 0);
  eng->Tier = TierFromEnvironment();
  VarBind(eng->Placeholder);
  root->Eng = eng;
  // The root's tables are made one by one because there is no parent for them to chain to. Eng and
  // Defines must be set before DefineLong, which opens a scope on the engine and adds to the
  // table.
  root->Defines = static_cast<DefineTable*>(MemAlloc(sizeof(DefineTable)));
  root->Globals = GlobalTableCreate(root, nullptr, true);
  root->Functions = FunctionTableCreate(nullptr, root);
  root->Cleanups = static_cast<CleanupList*>(MemAlloc(sizeof(CleanupList)));
  root->Libraries = static_cast<LibraryList*>(MemAlloc(sizeof(LibraryList)));
  root->Security = SecurityCreate(root, eng->SecurityFile);
  DefineLong(root, PROFILE_DEFINE, 1);
  return root;
}

void EngineDestroy(CallContext* root) {
  if (!root) return;
  Engine* eng = root->Eng;
  MemAccount* account = eng->Account;
  {
    // The scope ends before the engine is deleted, so the thread no longer uses its account and
    // pools by then. The account is read out beforehand because it is closed after the engine is
    // gone.
    EngineScope scope(eng);
    ContextDestroy(root);
    StackChunkCacheRelease(&eng->Chunks);
    while (eng->SpareCount) {
      Var* spare = eng->SpareScalars[--eng->SpareCount];
      VarUnbind(spare);  // the bind of the frame it was last an argument of, kept with it
      VarRelease(spare);
    }
    // The current block may be in the middle of the chain, so the walk goes back to the first one;
    // freeing along Next then takes the spare block too.
    SlotBlock* first = eng->SlotCurrent;
    while (first->Prev) first = first->Prev;
    SlotFreeFrom(first);
    ValueStateDestroy(eng->Values);
  }
  delete eng;
  MemAccountClose(account);
}

void EngineSetMemoryLimit(CallContext* ctx, size_t bytes) {
  EngineScope scope(ctx->Eng);
  MemSetLimit(bytes);
}

size_t EngineMemoryInUse(CallContext* ctx) {
  EngineScope scope(ctx->Eng);
  return MemInUse();
}

volatile int PollAlwaysSet = 1;

void EngineSetPollWord(CallContext* ctx, volatile int* word) {
  Engine* eng = ctx->Eng;
  eng->PollWord = word;
  // The word is tied to the poll installed now. If the host changes its poll later, the two no
  // longer match and the new poll is called at every poll point, so set the poll first and its
  // word after.
  eng->PollWordFor = eng->Callbacks.Poll;
  PollTestMake(eng);
}

void* EngineHost(CallContext* ctx) { return ctx->Eng->Host; }

HostCallbacks* EngineCallbacks(CallContext* ctx) { return &ctx->Eng->Callbacks; }

const char* EngineSecurityFile(CallContext* ctx) { return ctx->Eng->SecurityFile; }

int ContextRunState(CallContext* ctx) { return ctx->State; }

void ContextClearRunState(CallContext* ctx) {
  ctx->State = RUN_OK;
  ctx->ExitCode = 0;
}

void EngineRequestQuit(CallContext* ctx) {
  if (ctx->Eng->Callbacks.RequestQuit)
    ctx->Eng->Callbacks.RequestQuit(ctx);
  else
    SetExitCode(ctx, 0);
}

void EngineEndsWithProcess() { MemSetEnding(); }

int EngineRunDepth(CallContext* ctx) { return ctx->Eng->InterpretDepth; }

void SetExitCode(CallContext* ctx, int32_t code) {
  // The first reason to stop wins: after an exit with code 3, a later request with code 0 changes
  // nothing, and an error is not turned into an exit.
  if (ctx->State != RUN_OK) return;
  ctx->State = RUN_EXIT;
  ctx->ExitCode = code;
}

bool EnginePoll(CallContext* ctx) {
  if (!ctx) return true;
  if (ctx->State != RUN_OK) return false;
  // Work of the library and the value model polls often; while the host's signal word
  // for its poll is clear, its poll would find nothing to do.
  Engine* eng = ctx->Eng;
  if (eng->PollWord && eng->PollWordFor == eng->Callbacks.Poll && !*eng->PollWord) return true;
  int (*poll)(CallContext*) = eng->Callbacks.Poll;
  if (poll && !poll(ctx)) SetExitCode(ctx, 0);
  // The host's poll may have changed its callbacks or stopped the run itself, so the test word is
  // made again and the state is read afresh.
  PollTestMake(eng);
  return ctx->State == RUN_OK;
}

// ---------------------------------------------------------------- locations and names

bool ContextLocation(CallContext* ctx, const char** file, int* line) {
  // The walk goes back from the current card to the nearest line card, then on from there to the
  // nearest file card. The line may already be stored when no file is found, so both outputs count
  // only when the result is true.
  CodeCard* c = ctx->Position;
  while (c && c->Kind != CARD_LINE) c = c->Prev;
  if (!c) return false;
  *line = c->Payload.Line;
  while (c && c->Kind != CARD_FILE) c = c->Prev;
  if (!c || !c->Payload.Name || !c->Payload.Name[0]) return false;
  *file = c->Payload.Name;
  return true;
}

const char* ContextFunctionName(CallContext* ctx) {
  return ctx->Function && ctx->Function->Name ? ctx->Function->Name : "unknown";
}

// Looks for var as name or, inside scalar structures, as name.member.member.
static bool FindIn(const char* name, Var* holder, Var* var, char* buffer, size_t size) {
  size_t len = strlen(name);
  // The buffer is scratch space until a match is found. With size 8 and the name "abc", the dot
  // goes to position 3 and a member has 4 bytes left, so its name may have 3 characters and the
  // closing zero.
  if (len >= size) return false;
  if (holder == var) {
    memcpy(buffer, name, len + 1);
    return true;
  }
  if (holder->Mem->DataType != VEK_STRUCT || VarDimension(holder) != 0 || (holder->Flags & VAR_ELEMENT)) return false;
  MemberList* list = holder->Mem->Value.Members;
  if (!list) return false;
  for (Member* m = list->First; m; m = m->Next) {
    if (len + 1 >= size) return false;
    memcpy(buffer, name, len);
    buffer[len] = '.';
    if (FindIn(m->Name, m->Value, var, buffer + len + 1, size - len - 1)) return true;
  }
  return false;
}

bool VarFindName(CallContext* ctx, Var* var, char* buffer, size_t size) {
  if (!var || size == 0) return false;
  CallContext* fctx = ctx;
  while (fctx && !(fctx->Function && fctx->Function->IsScript)) fctx = fctx->Parent;
  if (fctx && fctx->Function->Prepared && fctx->Function->Names &&
      strcmp(fctx->Function->Name, GLOBAL_INIT_NAME) != 0) {
    FunctionDef* fn = fctx->Function;
    // Parameter names are stored last first, while Frame[-1] is the first argument. For f(a, b), j
    // = 0 pairs Frame[-1] with Names[1], which is a. The loop stops at the arguments passed, since
    // a parameter left out has no slot.
    for (int j = 0; j < fn->DeclaredParams && j < fctx->ArgCount; j++) {
      Var* p = fctx->Frame[-1 - j];
      if (p && !SlotIsImmediate(p) && FindIn(fn->Names[fn->DeclaredParams - 1 - j], p, var, buffer, size)) return true;
    }
    // The names of locals follow those of the parameters: with 5 names and 2 parameters, Names[2]
    // to Names[4] belong to Frame[0] to Frame[2].
    for (int k = 0; k < fn->NameCount - fn->DeclaredParams; k++) {
      Var* l = fctx->Frame[k];
      if (l && FindIn(fn->Names[fn->DeclaredParams + k], l, var, buffer, size)) return true;
    }
  }
  for (GlobalEntry* e = ctx->Globals->Head; e; e = e->Next)
    if (FindIn(e->Name, e->Value, var, buffer, size)) return true;
  return false;
}

// ---------------------------------------------------------------- Interpret

static bool SplitCommandText(CallContext* ctx, const char* commandText, char** source, char** arguments) {
  std::string text = Trim(commandText ? commandText : "");
  *source = nullptr;
  if (text.empty()) {
    *arguments = MemStrdup("");
    return false;
  }
  // The opening quote must find its first match at the very end. A text such as "a" "b" closes
  // earlier, so it is not taken as one quoted program text.
  if ((text[0] == '\'' || text[0] == '"') && text.size() >= 2 && text.find(text[0], 1) == text.size() - 1) {
    *arguments = MemStrndup(text.c_str() + 1, text.size() - 2);
    return false;
  }
  auto find = ctx ? ctx->Eng->Callbacks.FindSourceFile : nullptr;
  if (find) {
    std::vector<char> buffer(SOURCE_PATH_MAX);
    // No path as long as a path buffer can be found, so a long text costs searches
    // for its first few thousand bytes only, not one for every blank in it.
    for (size_t pos = 0; pos <= text.size() && pos < SOURCE_PATH_MAX; ++pos) {
      // Each blank, and the end of the text, closes one candidate: "my prog x" tries "my", "my
      // prog" and then the whole. Paths with blanks are found this way, and the shortest match
      // wins.
      if (pos < text.size() && !IsBlank(text[pos])) continue;
      std::string prefix = text.substr(0, pos);
      if (find(ctx, prefix.c_str(), buffer.data(), int(buffer.size()), 0)) {
        *source = MemStrdup(buffer.data());
        *arguments = MemStrdup(pos < text.size() ? text.c_str() + pos + 1 : "");
        return true;
      }
    }
  }
  // Without a match the first word is still handed back as the source, and the false result tells
  // the caller that no file was found.
  size_t word = 0;
  while (word < text.size() && !IsBlank(text[word])) ++word;
  *source = MemStrndup(text.c_str(), word);
  *arguments = MemStrdup(word < text.size() ? text.c_str() + word + 1 : "");
  return false;
}

bool ParseCommandText(CallContext* ctx, const char* commandText, char** source, char** arguments) {
  if (!ctx) return SplitCommandText(ctx, commandText, source, arguments);
  EngineScope scope(ctx->Eng);  // the two texts are the engine's, even when the host asks
  return SplitCommandText(ctx, commandText, source, arguments);
}

// Splits an arguments text at runs of blanks and tabs; double quotes group blanks into
// an argument and are removed; an unclosed quote runs to the end.
static void SplitArguments(const char* text, std::vector<std::string>* argv) {
  const char* p = text;
  const char* end = p + strlen(p);
  while (p < end && strchr(" \t\r\n", *p)) p++;
  while (end > p && strchr(" \t\r\n", end[-1])) end--;
  // The text a "b c" d"e f" gives a, b c and de f, and a pair of quotes alone gives an empty
  // argument. Line ends are trimmed only at the outside; within the text they are part of an
  // argument.
  while (p < end) {
    std::string arg;
    bool quoted = false;
    while (p < end && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '"')
        quoted = !quoted;
      else
        arg += *p;
      p++;
    }
    argv->push_back(arg);
    while (p < end && (*p == ' ' || *p == '\t')) p++;
  }
}

static FunctionDef* ScriptFunctionFind(FunctionTable* table, const char* name) {
  for (; table; table = table->Parent) {
    auto* e = static_cast<FunctionEntry*>(NameIndexFind(&table->Index, name, strlen(name)));
    // A native function of that name does not end the search; an enclosing table may still hold a
    // script function.
    if (e && e->Def->IsScript) return e->Def;
  }
  return nullptr;
}

static void PutArgument(CallContext* ctx, Var* argv, int32_t index, const char* text) {
  Var* element = VarCreateElement(ctx, argv, index);
  VarPutData(ctx, element, text, 0, int32_t(strlen(text) + 1));
  VarRelease(element);
}

static bool CallNoArgs(CallContext* ctx, FunctionDef* fn, ValueStack* stack, int argc, int* exitCode) {
  bool value = CallFunction(fn, ctx, stack, argc);
  // The result must be read before the stack is cleared. When the call gives none, the exit code
  // stays as it was, so a main without a value leaves the one from the initialization.
  if (ctx->State == RUN_OK && value) *exitCode = VarGetLong(StackVar(stack, 1));
  StackClear(stack);
  return value;
}

static int Run(CallContext* ctx, const std::vector<std::string>& argv, bool program, FunctionDef* previousMain,
               int* exitCode) {
  *exitCode = 0;
  // The arguments are stored before the global initialization runs, so initializers can already
  // read them. Element -1 of _argv takes the program's path.
  if (program) {
    Var* argc = GlobalFind(ctx, "_argc");
    Var* args = GlobalFind(ctx, "_argv");
    if (argc) VarPutLong(argc, int32_t(argv.size()));
    if (args) {
      for (size_t i = 0; i < argv.size(); i++) PutArgument(ctx, args, int32_t(i), argv[i].c_str());
      PutArgument(ctx, args, -1, EngineProgramPath());
    }
  }
  if (SecurityIsActive(ctx->Security) && !SecurityInit(ctx->Security, ctx)) {
    *exitCode = 255;
    return 0;
  }
  FunctionDef* init = FunctionFind(ctx, GLOBAL_INIT_NAME, true);
  ValueStack stack;
  if (init) CallNoArgs(ctx, init, &stack, 0, exitCode);
  if (ctx->State == RUN_ERROR) {
    *exitCode = 255;
    return 0;
  }
  // An exit during initialization is an ordinary end with its own code, so main is not called and
  // the result is still 1.
  if (ctx->State == RUN_EXIT) {
    *exitCode = ctx->ExitCode;
    return 1;
  }
  if (!program) return 1;
  FunctionDef* main = ScriptFunctionFind(ctx->Functions, "main");
  // The lookup reaches the enclosing tables, so a source without a main would find the one of the
  // program around it; comparing with previousMain keeps that from being run again.
  if (!main || main == previousMain) return 1;
  StackPushVar(ctx, &stack, GlobalFind(ctx, "_argc"), OWN_CARD);
  StackPushVar(ctx, &stack, GlobalFind(ctx, "_argv"), OWN_CARD);
  CallNoArgs(ctx, main, &stack, 2, exitCode);
  if (ctx->State == RUN_ERROR) {
    *exitCode = 255;
    return 0;
  }
  if (ctx->State == RUN_EXIT) *exitCode = ctx->ExitCode;
  return 1;
}

// The script function whose locals interpreted code may see as globals.
static CallContext* InheritedCaller(CallContext* caller) {
  for (CallContext* c = caller; c; c = c->Parent) {
    // A context without a function is that of an interpretation. The search ends there, so locals
    // from beyond it are not seen; contexts of native functions are passed over.
    if (!c->Function) return nullptr;
    if (c->Function->IsScript) return c;
  }
  return nullptr;
}

int Interpret(CallContext* ctx, const char* source, const char* arguments, const BatchMarkers* markers, int ctxFlags,
              int interpFlags, CallContext* caller, int* exitCode) {
  Engine* eng = ctx->Eng;
  EngineScope scope(eng);
  if (exitCode) *exitCode = 255;
  // The message changes the state, which is put back so that the caller can go on after the
  // refusal. The exit code has been set to 255 by then.
  if (eng->InterpretDepth >= INTERPRET_DEPTH_MAX) {
    uint16_t state = ctx->State;
    ReportMessage(ctx, E8000);
    ctx->State = state;
    return 0;
  }
  eng->InterpretDepth++;
  uint16_t savedState = ctx->State;
  int32_t savedExit = ctx->ExitCode;
  int savedDepth = eng->TokenizeDepth;
  const char* savedName = eng->SourceName;
  int savedLine = eng->SourceLine;
  GlobalTable* savedGlobals = ctx->Globals;
  GlobalTable* noInherit = nullptr;
  GlobalTable* borrowed = nullptr;

  std::vector<std::string> argv;
  argv.push_back(source ? source : "");
  // Without a source, arguments is the program text itself and goes to Tokenize whole, so it is
  // not split.
  if (source) SplitArguments(arguments ? arguments : "", &argv);

  if (interpFlags & INTERP_NOINHERIT_GLOBAL) ctx->Globals = noInherit = GlobalTableCreate(ctx, nullptr, false);
  CallContext* fctx = InheritedCaller(caller);
  if (fctx && ctx->Function && strcmp(fctx->Function->Name, GLOBAL_INIT_NAME) != 0 && fctx->Function->Prepared &&
      fctx->Function->Names) {
    FunctionDef* fn = fctx->Function;
    // The entries lend the caller's own Vars, so what the interpreted code assigns reaches the
    // caller's variables, and destroying this table leaves them alive.
    borrowed = GlobalTableCreate(ctx, ctx->Globals, false);
    borrowed->LocalsOnly = true;
    for (int j = 0; j < fn->DeclaredParams && j < fctx->ArgCount; j++)
      GlobalTableAdd(ctx, borrowed, fn->Names[fn->DeclaredParams - 1 - j], fctx->Frame[-1 - j], true);
    for (int k = 0; k < fn->NameCount - fn->DeclaredParams; k++)
      GlobalTableAdd(ctx, borrowed, fn->Names[fn->DeclaredParams + k], LocalVar(fctx, k), true);
    ctx->Globals = borrowed;
  }

  // The run copies ctx's table pointers here, so ctx->Globals must already point at the table it
  // is meant to see.
  CallContext* run = ContextCreate(ctx, nullptr, nullptr, 0, uint8_t(ctxFlags));
  bool program = (interpFlags & INTERP_FILE) != 0;
  // This must be looked up before Tokenize adds the new source's functions, or Run could not tell
  // a new main from an old one.
  FunctionDef* previousMain = program ? ScriptFunctionFind(ctx->Functions, "main") : nullptr;
  char* resolved = nullptr;
  int result = 0;
  int code = 255;
  // The security file is read before the script, so nothing the script defines
  // reaches the security functions.
  bool secured = !SecurityIsActive(run->Security) || SecurityLoad(run->Security, run);
  if (secured && Tokenize(run, source ? source : (arguments ? arguments : ""), markers, source != nullptr, &resolved)) {
    if (resolved) argv[0] = resolved;
    result = Run(run, argv, program, previousMain, &code);
  } else if (run->State == RUN_EXIT) {
    // A break or termination request while the source was read ends the run as a
    // break between statements does.
    code = run->ExitCode;
    result = 1;
  }
  MemFree(resolved);
  // With a shared function table the initialization would otherwise outlive this run, and a later
  // interpretation could find it and run it again.
  FunctionTableRemove(run, run->Functions, GLOBAL_INIT_NAME, true);
  // The run goes first because its own globals may chain to the borrowed or empty table, and its
  // cleanups may still look names up there.
  ContextDestroy(run);
  if (borrowed) GlobalTableDestroy(borrowed);
  if (noInherit) GlobalTableDestroy(noInherit);
  ctx->Globals = savedGlobals;
  eng->TokenizeDepth = savedDepth;
  eng->SourceName = savedName;
  eng->SourceLine = savedLine;
  // Whatever happened inside is told only by the result and the exit code; the caller's own state
  // goes on as it was before.
  ctx->State = savedState;
  ctx->ExitCode = savedExit;
  eng->InterpretDepth--;
  if (exitCode) *exitCode = code;
  return result;
}
