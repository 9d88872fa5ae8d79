// context.h - the engine instance, call contexts, their name tables and the program run.
//
// One Engine is shared by all contexts of an interpreter instance: it holds the host's
// callbacks, the record pools, the tokenizing position and the remembered source names.
// Each interpretation and each call runs in a CallContext that either shares its
// parent's tables (defines, globals, functions, libraries, cleanups) or owns fresh ones
// chained to the parent's, so lookups fall through to the enclosing tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/nameindex.h"
#include "vek.h"

struct Var;
struct VarMem;
struct CodeCard;
struct CardStore;
struct FunctionDef;
struct FunctionTable;
struct LibraryList;
struct ValueStack;
// Interpretations nested deeper than this are refused as the stack running low would
// be: each level searches the tables of all levels above it, so unbounded nesting
// would cost time that grows with the square of the depth.
enum { INTERPRET_DEPTH_MAX = 1000 };

// Handles let call cards cache a FunctionDef without ever holding a dangling pointer:
// a slot is cleared and its generation raised when its definition is freed.
struct FunctionHandles {
  std::vector<FunctionDef*> Slots;
  std::vector<uint32_t> Generations;
  std::vector<uint32_t> FreeSlots;
};

// The argument and local slots of running calls, taken as a stack from blocks that
// never move, so a frame's slots stay put while calls nest above it. A frame is
// [parameter slots, the last argument first | local slots]; a call's Frame points at
// its first local, so parameter j is Frame[-1 - j] and local k is Frame[k].
struct SlotBlock {
  SlotBlock* Prev;
  SlotBlock* Next;  // kept once made, for the next time the stack grows past Prev
  size_t Size;
  size_t Below;  // the slots of the blocks before it
  Var* Slots[1];
};
struct SlotMark {
  SlotBlock* Block;
  size_t Top;
};

struct MemAccount;
struct ValueState;
struct StackChunk;
struct StackChunkCache {
  StackChunk* Free;
  int Count;
};

// Everything here belongs to one engine, so engines in one process (or one per thread)
// never see each other's records, totals or numbers.
struct Engine {
  void* Host;
  HostCallbacks Callbacks;
  char* SecurityFile;
  int TokenizeDepth;               // non-zero while source is being read
  const char* SourceName;          // file being read (null: program text or standard input)
  int SourceLine;                  // line being read
  std::vector<char*> SourceNames;  // every source file opened, owned
  CardStore* Cards;                // every card of the engine's chains, their names and literals
  FunctionHandles Handles;
  SlotBlock* SlotCurrent;  // the block frames are taken from, and its first free slot
  size_t SlotTop;
  // The deepest machine-stack position at which a function entry called the host's poll;
  // entries above it with every signal word clear skip the call.
  const char* EntryPolled;
  // The slot depth up to which an entry of the compiled tier's running execution loop is
  // above EntryPolled (-1: none): -1 as a loop starts, made by an entry beyond it.
  ptrdiff_t EntryQuietDepth;
  // Numeric scalars boxed as call arguments or made as locals and given back after the
  // call, ready for the next one, each still bound once as a frame binds it (see
  // BoxArgument and SlotVar in compiled.cpp).
  Var* SpareScalars[16];
  int SpareCount;
  Var* Placeholder;                             // the undefined value skipped expressions leave; never written to
  int InterpretDepth;                           // interpretations running inside one another
  void* Machine = nullptr;                      // the virtual DOS machine, made at first use
  void (*MachineEnd)(void* machine) = nullptr;  // ends it with the engine
  int Tier;                                     // ExecutionTier: walker, compiled, compiled-strict
  uint32_t ContextSerials;                      // contexts made so far (each takes the next serial)
  // The word the host's signal handlers set; while it is 0 the compiled tier's poll
  // points skip the call of PollWordFor, the poll it belongs to.
  volatile int* PollWord;
  int (*PollWordFor)(CallContext* ctx);
  // The word the compiled tier's poll points test (PollWord, or one always set when the
  // poll in use has no word of its own), made again wherever the host's code may have
  // run, so that a compiled call takes it with one load.
  volatile int* PollTest;
  MemAccount* Account;     // the engine's memory total and limit
  ValueState* Values;      // value pools, storages waiting to be destroyed
  StackChunkCache Chunks;  // spare value-stack chunks
  uint32_t RandomSeed;     // rand/srand, shared by nested interpretations
};

// A poll point tests the host's signal word; without a word for the poll in use it
// tests this one, which is always set, so the host's poll runs at every point.
extern volatile int PollAlwaysSet;
// Makes the engine's PollTest again from its poll and word.
inline volatile int* PollTestMake(Engine* eng) {
  eng->PollTest = eng->PollWord && eng->PollWordFor == eng->Callbacks.Poll ? eng->PollWord : &PollAlwaysSet;
  return eng->PollTest;
}

// The engine whose code runs on the calling thread; null outside every engine.
extern thread_local Engine* CurrentEngine;

// Makes eng the calling thread's engine (its memory account and value pools) for the
// life of the scope. Every entry from a host into an engine opens one, so nested
// engines and engines on other threads stay apart.
class EngineScope {
 public:
  explicit EngineScope(Engine* eng);
  ~EngineScope();
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;

 private:
  Engine* Previous;
  MemAccount* PreviousAccount;
  ValueState* PreviousValues;
};

void StackChunkCacheRelease(StackChunkCache* cache);

struct DefineEntry {
  DefineEntry* Next;
  char* Name;
  char* Text;
  DefineEntry* Prev;  // toward Head, so a replaced entry leaves the list at once
};
struct DefineTable {
  DefineEntry* Head;
  DefineTable* Parent;
  NameIndex Index;  // the entry of each name (a table holds one per name)
};

struct GlobalEntry {
  GlobalEntry* Next;
  char* Name;
  Var* Value;
  bool Borrowed;
};
struct GlobalTable {
  GlobalEntry* Head;
  GlobalEntry* Tail;
  GlobalTable* Parent;
  bool LocalsOnly;  // a function's locals lent to interpreted code: new globals go past it
  NameIndex Index;  // the first entry of each name
};

typedef void (*CleanupFunction)(CallContext* ctx, void* data);
struct CleanupEntry {
  CleanupEntry* Next;
  CleanupFunction Function;
  void* Data;
};
struct CleanupList {
  CleanupEntry* Head;
  CleanupList* Parent;
};

struct SecurityState;

struct CallContext {
  Engine* Eng;
  SecurityState* Security;
  DefineTable* Defines;
  GlobalTable* Globals;
  FunctionTable* Functions;
  LibraryList* Libraries;
  CleanupList* Cleanups;
  CodeCard* Position;
  void* LibraryData;
  int32_t ExitCode;
  // A call's context takes everything above from its caller's (CallContextInit).
  CallContext* Parent;
  Var** Frame;  // this call's slots in the engine's slot stack (see SlotBlock)
  FunctionDef* Function;
  int ArgCount;
  // From Serial to State a call starts with zeros (CallContextInit clears them as one).
  // Serial: this context's number among its engine's, told apart from one made later;
  // 0 until ContextSerial asks for it, which few contexts ever do.
  uint32_t Serial;
  CallContext* Child;
  Var* ReturnVar;
  int ReturnMode;
  uint8_t OwnFlags;
  // A caller that takes a numeric result unboxed sets NumberWanted; ReturnLong and
  // ReturnFloat then leave the number here (NumberType VEK_INT or VEK_FLOAT) instead of
  // making a Var for it. A compiled function called from native code leaves its number
  // here too (RunCompiledNumber), a byte as VEK_BYTE in Long.
  bool NumberWanted;
  uint8_t NumberType;  // VEK_UNKNOWN: no number given
  // A compiled call run within its caller's execution loop, whose context is the first
  // member of its record there (CompiledCall of compiled.cpp).
  bool LoopCall;
  // The caller drops the result at once: a copy the call would return (RETURN_COPY) is
  // not made, and the call gives no value, since nothing would read it.
  bool ResultUnused;
  uint16_t State;  // RunState
  union {
    int32_t Long;
    double Float;
  } Number;
};

// Native work whose time grows with its input (formatting, copying, sorting, scanning,
// tokenizing) asks the host's poll as statements do, so a break or a termination
// request stops it within milliseconds. EnginePoll asks now; false means the run is
// stopped (exit request or error) and the operation must give up at once.
bool EnginePoll(CallContext* ctx);
enum { POLL_WORK = 1 << 16 };  // units of work (bytes, elements, members) between polls
struct WorkPoll {
  CallContext* Ctx;
  size_t Done = 0;
  explicit WorkPoll(CallContext* ctx) : Ctx(ctx) {}
  bool Step(size_t units = 1) {
    Done += units;
    if (Done < POLL_WORK) return true;
    Done = 0;
    return EnginePoll(Ctx);
  }
};

// Contexts. Function-call contexts live on the machine stack (ContextInit/ContextEnd);
// interpretations get theirs from ContextCreate.
void ContextInit(CallContext* ctx, CallContext* parent, FunctionDef* function, Var** frame, int argc, uint8_t ownFlags);
void ContextEnd(CallContext* ctx);
// The context of a function call, which owns no tables: ContextInit and ContextEnd with
// no own flags, field by field, since every call of either tier makes one.
inline void CallContextInit(CallContext* ctx, CallContext* parent, FunctionDef* function, Var** frame, int argc) {
  // The fields up to Parent (the engine, the tables, the position, the library's data
  // and the exit code) are the caller's.
  memcpy(static_cast<void*>(ctx), parent, offsetof(CallContext, Parent));
  ctx->Parent = parent;
  parent->Child = ctx;
  ctx->Frame = frame;
  ctx->Function = function;
  ctx->ArgCount = argc;
  // No serial yet, no child, result or own tables, no number wanted or given
  // (VEK_UNKNOWN), not a loop's call, RUN_OK.
  memset(static_cast<void*>(&ctx->Serial), 0,
         offsetof(CallContext, State) + sizeof ctx->State - offsetof(CallContext, Serial));
}
static_assert(VEK_UNKNOWN == 0 && RUN_OK == 0, "a call's context starts with zeros from Serial to State");
// ctx's serial, numbered at the first ask; never 0.
uint32_t ContextSerial(CallContext* ctx);
inline void CallContextEnd(CallContext* ctx) { ctx->Parent->Child = nullptr; }
CallContext* ContextCreate(CallContext* parent, FunctionDef* function, Var** frame, int argc, uint8_t ownFlags);

// Slot frames. SlotTake gives count slots (not cleared) and what SlotGive needs to
// give them back; frames are given back in the reverse order of taking. Every call takes
// one, so the executor has it inline however large it grows.
Var** SlotGrow(Engine* eng, size_t count);
[[gnu::always_inline]] inline Var** SlotTake(Engine* eng, size_t count, SlotMark* mark) {
  SlotBlock* block = eng->SlotCurrent;
  mark->Block = block;
  mark->Top = eng->SlotTop;
  if (count > block->Size - eng->SlotTop) return SlotGrow(eng, count);
  Var** slots = block->Slots + eng->SlotTop;
  eng->SlotTop += count;
  return slots;
}
void SlotShrink(Engine* eng, SlotBlock* keep);
// The slots in use, from the stack's first block on.
inline size_t SlotDepth(const Engine* eng) { return eng->SlotCurrent->Below + eng->SlotTop; }
inline void SlotGive(Engine* eng, const SlotMark& mark) {
  if (mark.Block != eng->SlotCurrent) SlotShrink(eng, mark.Block);
  eng->SlotTop = mark.Top;
}
void ContextDestroy(CallContext* ctx);
CallContext* ContextParent(CallContext* ctx);

// Tables.
GlobalTable* GlobalTableCreate(CallContext* ctx, GlobalTable* parent, bool withArgs);
void GlobalTableDestroy(GlobalTable* table);
Var* GlobalTableFind(GlobalTable* table, const char* name);  // through the chain
Var* GlobalTableAdd(CallContext* ctx, GlobalTable* table, const char* name, Var* var, bool borrowed);

void DefineAdd(DefineTable* table, const char* name, size_t nameLength, const char* text, size_t textLength);
const char* DefineFind(DefineTable* table, const char* name, size_t nameLength);
void DefineTableDestroy(DefineTable* table);

void AddCleanup(CallContext* ctx, CleanupFunction function, void* data);

// Location of the context's current card, for messages (false when it has none).
bool ContextLocation(CallContext* ctx, const char** file, int* line);
const char* ContextFunctionName(CallContext* ctx);  // "unknown" when none

// Stack check for deep recursion of the executors: the host sets the lowest address
// the machine stack may reach; below it, 8000 is reported in time. The floor belongs to
// the calling thread, whose stack it is.
extern thread_local const void* EngineStackFloor;

// True when the current stack position is below the floor; asked on every statement and
// expression, so it is inline.
inline bool EngineStackLow() {
  return EngineStackFloor &&
         static_cast<const char*>(__builtin_frame_address(0)) < static_cast<const char*>(EngineStackFloor);
}
