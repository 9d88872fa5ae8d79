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
#include <vector>

#include "engine/nameindex.h"

struct Var;
struct VarMem;
struct CodeCard;
struct RecordPool;
struct FunctionDef;
struct FunctionTable;
struct LibraryList;
struct ValueStack;
struct CallContext;
struct BatchMarkers;

enum RunState : uint16_t { RUN_OK = 0, RUN_ERROR = 1, RUN_EXIT = 2 };

enum OwnFlags : uint8_t {
  CTX_OWN_DEFINES = 0x01,
  CTX_OWN_GLOBALS = 0x02,
  CTX_OWN_FUNCTIONS = 0x04,
  CTX_OWN_LIBRARIES = 0x08,
  CTX_OWN_CLEANUPS = 0x10,
  CTX_OWN_GUARD = 0x20,
  CTX_SHARE_SECURITY = 0x40,
};
// A script run in tables of its own that end with it, under the caller's security
// state: Interpret without INTERP_LOAD, spawn of a script, the shell's commands.
inline constexpr uint8_t CTX_OWN_SCRIPT = CTX_OWN_DEFINES | CTX_OWN_GLOBALS | CTX_OWN_FUNCTIONS | CTX_OWN_LIBRARIES |
                                          CTX_OWN_CLEANUPS | CTX_SHARE_SECURITY;

enum InterpretFlags {
  INTERP_NOINHERIT_GLOBAL = 1,
  INTERP_FILE = 2,
  INTERP_TEXT = 4,
  INTERP_NOINHERIT_LOCAL = 8,
  INTERP_LOAD = 16,
};

enum { ENGINE_VERSION = 6, SOURCE_PATH_MAX = 4096 };

// The flag of FindSourceFile: a source or include file, or the command search of spawn
// and the shell (.VEK .COM .EXE .BAT, then an executable without extension), which
// never fixes the start directory.
enum { FIND_SOURCE = 0, FIND_COMMAND = 1 };

// Interpretations nested deeper than this are refused as the stack running low would
// be: each level searches the tables of all levels above it, so unbounded nesting
// would cost time that grows with the square of the depth.
enum { INTERPRET_DEPTH_MAX = 1000 };

struct HostCallbacks {
  int (*FindSourceFile)(CallContext* ctx, const char* name, char* buffer, int size, int flag);
  void (*ErrorMessage)(CallContext* ctx, const char* text);
  int (*Poll)(CallContext* ctx);
  CallContext* (*NewEngine)(CallContext* ctx, int flag);
  const char* SecurityFile;
  // A script asked to end the whole program as a termination request does (abort with a
  // true argument); the host stops at its next poll. Null: the run ends with code 0.
  void (*RequestQuit)(CallContext* ctx);
};

// Handles let call cards cache a FunctionDef without ever holding a dangling pointer:
// a slot is cleared and its generation raised when its definition is freed.
struct FunctionHandles {
  std::vector<FunctionDef*> Slots;
  std::vector<uint32_t> Generations;
  std::vector<uint32_t> FreeSlots;
};

struct Engine {
  void* Host;
  HostCallbacks Callbacks;
  char* SecurityFile;
  int TokenizeDepth;         // non-zero while source is being read
  const char* SourceName;    // file being read (null: program text or standard input)
  int SourceLine;            // line being read
  std::vector<char*> SourceNames;  // every source file opened, owned
  RecordPool* VarPool;
  RecordPool* MemPool;
  RecordPool* CardPool;
  FunctionHandles Handles;
  std::vector<Var*> LocalSlots;  // locals of running script functions, as a stack
  size_t LocalTop;
  Var* Placeholder;  // the undefined value skipped expressions leave; never written to
  int InterpretDepth;  // interpretations running inside one another
  void* Machine = nullptr;                    // the virtual DOS machine, made at first use
  void (*MachineEnd)(void* machine) = nullptr;  // ends it with the engine
  int Tier;          // ExecutionTier: walker, compiled, compiled-strict
  // Words the host's signal handlers set; while both are 0 the compiled tier's poll
  // points skip the call of PollWordsFor, the poll they belong to.
  volatile int* PollWords[2];
  int (*PollWordsFor)(CallContext* ctx);
};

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
  CallContext* Parent;
  CallContext* Child;
  uint8_t OwnFlags;
  int ReturnMode;
  ValueStack* Args;
  int ArgCount;
  FunctionDef* Function;
  Var* ReturnVar;
  size_t LocalBase;  // first slot of this call's locals in Engine::LocalSlots
  uint16_t State;    // RunState
  int32_t ExitCode;
  void* LibraryData;
};

int EngineStartup(const char* programPath);
void EngineShutdown();
const char* EngineProgramPath();  // directory part followed by the file name
CallContext* EngineCreate(void* host, const HostCallbacks* callbacks);
void EngineDestroy(CallContext* root);
void* EngineHost(CallContext* ctx);
HostCallbacks* EngineCallbacks(CallContext* ctx);

// Runs source (a file name) with an arguments text, or, with a null source, the
// arguments text as program text. Gives 1 when the run completed.
int Interpret(CallContext* ctx, const char* source, const char* arguments, const BatchMarkers* markers,
              int ctxFlags, int interpFlags, CallContext* caller, int* exitCode);
void SetExitCode(CallContext* ctx, int32_t code);
// Passes a script's request to end the program to the host (HostCallbacks::RequestQuit).
void EngineRequestQuit(CallContext* ctx);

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

// Splits a command text into the source file and the argument text (or the inline code
// when the text is wholly quoted): the first prefix ending at a blank that the host's
// FindSourceFile finds is the file, else the first word as typed. *source is null for
// inline code or an empty text; both results are MemAlloc'd. Gives true when the host
// found the file. The command line, the shell and the Interpret built-in share it.
bool ParseCommandText(CallContext* ctx, const char* text, char** source, char** arguments);

// Set by the host's signal handlers: BreakFlag by the break keys and termination
// requests, QuitFlag by termination requests only. Polls and long waits read them.
extern volatile int BreakFlag;
extern volatile int QuitFlag;
// The host's poll needs calling only while one of the two words is non-zero.
void EngineSetPollWords(CallContext* ctx, volatile int* first, volatile int* second);

// Contexts. Function-call contexts live on the machine stack (ContextInit/ContextEnd);
// interpretations get theirs from ContextCreate.
void ContextInit(CallContext* ctx, CallContext* parent, FunctionDef* function, ValueStack* args, int argc,
                 uint8_t ownFlags);
void ContextEnd(CallContext* ctx);
CallContext* ContextCreate(CallContext* parent, FunctionDef* function, ValueStack* args, int argc, uint8_t ownFlags);
void ContextDestroy(CallContext* ctx);
CallContext* ContextParent(CallContext* ctx);

// Tables.
Var* GlobalFind(CallContext* ctx, const char* name);
Var* GlobalCreate(CallContext* ctx, const char* name);
GlobalTable* GlobalTableCreate(CallContext* ctx, GlobalTable* parent, bool withArgs);
void GlobalTableDestroy(GlobalTable* table);
Var* GlobalTableFind(GlobalTable* table, const char* name);  // through the chain
Var* GlobalTableAdd(CallContext* ctx, GlobalTable* table, const char* name, Var* var, bool borrowed);

void DefineAdd(DefineTable* table, const char* name, size_t nameLength, const char* text, size_t textLength);
const char* DefineFind(DefineTable* table, const char* name, size_t nameLength);
void DefineLong(CallContext* ctx, const char* name, long value);
void DefineString(CallContext* ctx, const char* name, const char* value);

void AddCleanup(CallContext* ctx, CleanupFunction function, void* data);

// Location of the context's current card, for messages (false when it has none).
bool ContextLocation(CallContext* ctx, const char** file, int* line);
const char* ContextFunctionName(CallContext* ctx);  // "unknown" when none

// Stack check for deep recursion of the executors: the host sets the lowest address
// the machine stack may reach; below it, 8000 is reported in time.
void EngineSetStackFloor(const void* floor);
extern const void* EngineStackFloor;
// True when the current stack position is below the floor; asked on every statement and
// expression, so it is inline.
inline bool EngineStackLow() {
  return EngineStackFloor &&
         static_cast<const char*>(__builtin_frame_address(0)) < static_cast<const char*>(EngineStackFloor);
}
