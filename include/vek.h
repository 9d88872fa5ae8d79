// vek.h - the interface of the Vek engine for a program that embeds it: the one header
// such a program (and the interpreter's own host) includes.
//
// A host starts the engine library once with EngineStartup, creates any number of
// engines with EngineCreate (each with its own record pools, memory account, function
// handles, stream numbers and random seed), registers the standard built-in groups with
// RegisterLibraries and groups of its own with AddLibrary, runs program text or files
// with Interpret, and ends each engine with EngineDestroy. Engines may run at the same
// time on different threads; one engine is used by one thread at a time.
//
// A built-in is a BuiltinHandler in a table of BuiltinEntry rows ended by an empty row.
// It runs in a context of its own: ParamCount and GetParam/GetParamChecked give its
// arguments, the Return operations its result, ReportError reports a failure (the run
// then ends with exit code 255 unless a script's own Interpret call catches it).
//
// Failures are returned, never thrown. Running out of memory (past the engine's limit or
// the system's) ends the process with message 0003 and exit code 255.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct CallContext;  // one interpretation or call; the root context stands for its engine
struct Var;          // a value handle of a script

// ---------------------------------------------------------------- the engine

enum { ENGINE_VERSION = 6, SOURCE_PATH_MAX = 4096 };

enum RunState : uint16_t { RUN_OK = 0, RUN_ERROR = 1, RUN_EXIT = 2 };

// Which tables a new context gets of its own instead of sharing its parent's.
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
  INTERP_FILE = 2,  // call main with the arguments
  INTERP_TEXT = 4,
  INTERP_NOINHERIT_LOCAL = 8,
  INTERP_LOAD = 16,
};

// The flag of FindSourceFile: a source or include file, or the command search of spawn
// and the shell (.VEK .COM .EXE .BAT, then an executable without extension), which
// never fixes the start directory.
enum { FIND_SOURCE = 0, FIND_COMMAND = 1 };

// What the engine asks of its host. Any callback may be null.
struct HostCallbacks {
  // Finds a source file by name: the full path into buffer (size bytes); 0: not found.
  int (*FindSourceFile)(CallContext* ctx, const char* name, char* buffer, int size, int flag);
  // Shows one complete error report.
  void (*ErrorMessage)(CallContext* ctx, const char* text);
  // Asked before every statement and condition: nonzero to go on, 0 to stop the run.
  int (*Poll)(CallContext* ctx);
  // flag 1: a further engine of the same host (null on failure); flag 0: destroys ctx's.
  CallContext* (*NewEngine)(CallContext* ctx, int flag);
  const char* SecurityFile;  // a security file for every run, or null
  // A script asked to end the whole program as a termination request does (abort with a
  // true argument); the host stops at its next poll. Null: the run ends with code 0.
  void (*RequestQuit)(CallContext* ctx);
};

// Lines of a batch file that enclose the script: the lines before the one that equals
// Begin (after Prefix) and from the one that equals End on are not read.
struct BatchMarkers {
  const char* Prefix;
  const char* Begin;
  const char* End;
};

// Once per process, before any engine: gives ENGINE_VERSION. programPath is the host
// program's own path (reported to scripts as _argv[-1]).
int EngineStartup(const char* programPath);
void EngineShutdown();
const char* EngineProgramPath();
// The build profile's program name ("VNDOS32", or "VNDOS" in the 16-bit profile) and the
// engine's version: major, minor and the build's version text.
const char* EngineProfileName();
enum { ENGINE_VERSION_MAJOR = 3, ENGINE_VERSION_MINOR = 0 };
const char* EngineVersionText();

// A new engine with the host's record and callbacks (copied); null on failure. It
// defines _DOS32_ (_DOS_ in the 16-bit profile) and has no built-ins yet.
CallContext* EngineCreate(void* host, const HostCallbacks* callbacks);
// Ends the library groups (their term functions), runs the cleanups and frees the engine.
void EngineDestroy(CallContext* root);
void* EngineHost(CallContext* ctx);
HostCallbacks* EngineCallbacks(CallContext* ctx);
const char* EngineSecurityFile(CallContext* ctx);  // the engine's copy, or null
// The engine's own memory limit in bytes and what it holds. An engine without a limit of
// its own (0) is held to the process's limit (MemSetLimit outside any engine), which
// each engine's total is measured against by itself.
void EngineSetMemoryLimit(CallContext* ctx, size_t bytes);
size_t EngineMemoryInUse(CallContext* ctx);
// The lowest address the calling thread's stack may reach while an engine runs on it;
// below it the run ends with message 8000 instead of overflowing.
void EngineSetStackFloor(const void* floor);

// Runs source (a file name) with an arguments text, or, with a null source, the arguments
// text as program text. ctxFlags: the tables the run gets of its own (0: it shares the
// engine's); interpFlags: INTERP_FILE calls main; caller: the context whose locals the
// run inherits, or null. *exitCode receives main's value, exit's code, 0, or 255 after an
// error. Gives 1 when the run completed.
int Interpret(CallContext* ctx, const char* source, const char* arguments, const BatchMarkers* markers,
              int ctxFlags, int interpFlags, CallContext* caller, int* exitCode);
// Ends the run with code (ignored while an error or exit is pending).
void SetExitCode(CallContext* ctx, int32_t code);
int ContextRunState(CallContext* ctx);  // RunState
// Forgets an error or exit of ctx: RUN_OK and exit code 0 (a host going on after a
// failed call of its own).
void ContextClearRunState(CallContext* ctx);
// Passes a script's request to end the program to the host (HostCallbacks::RequestQuit).
void EngineRequestQuit(CallContext* ctx);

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

// Preprocessor names for every later run of the engine.
void DefineLong(CallContext* ctx, const char* name, long value);
void DefineString(CallContext* ctx, const char* name, const char* value);

// ---------------------------------------------------------------- built-ins

typedef int (*BuiltinHandler)(CallContext* ctx);  // the result is not used

struct BuiltinEntry {
  const char* Name;
  BuiltinHandler Handler;
  int8_t MinArgs;
  int8_t MaxArgs;  // -1: any number
  uint8_t Secure;  // 1: always callable; 0: needs the security guard's approval
};

// A group's data for a context, made when the group is first used there (parentData:
// the enclosing context's) and ended with the context.
typedef void* (*LibraryInit)(CallContext* ctx, void* parentData);
typedef void (*LibraryTerm)(CallContext* ctx, void* data);

// Adds a group (a table ended by an empty row); later groups are searched first.
void AddLibrary(CallContext* ctx, const BuiltinEntry* table, LibraryInit init, LibraryTerm term);
// Every standard group and its predefined names, in their fixed order.
void RegisterLibraries(CallContext* ctx);
// In a built-in: its group's data for the running context.
void* LibraryData(CallContext* ctx);

// Argument check codes: kind in the high nibble, required dimension in the low one.
enum CheckCode {
  CHECK_DIM = 0x00,
  CHECK_WHOLE = 0x10,
  CHECK_NUMERIC = 0x20,
  CHECK_LONG = 0x30,
  CHECK_BYTE = 0x40,
  CHECK_STRING = 0x50,  // one-dimensional byte array, then marked zero-terminated
  CHECK_STRUCT = 0x60,
  CHECK_ARRAY = 0x70,
};

// Return modes of ReturnVar.
enum { RETURN_NEW = 0, RETURN_COPY = 1, RETURN_REFERENCE = 2 };

int ParamCount(CallContext* ctx);
Var* GetParam(CallContext* ctx, int i);                  // i from 0; null past the last
Var* GetParamChecked(CallContext* ctx, int i, int check);  // null after reporting 5002
// The text of string argument i up to its zero, as a MemAlloc'd copy that nothing the
// built-in does to its arguments can move; null after the check has reported.
char* GetParamText(CallContext* ctx, int i);
void ReturnVar(CallContext* ctx, Var* var, int mode);
void ReturnLong(CallContext* ctx, int32_t value);
void ReturnFloat(CallContext* ctx, double value);

// ---------------------------------------------------------------- values

// Values are made and used inside a run of their engine (in a built-in, or through the
// calls below); ones a host makes outside any run are charged to the process.

enum VekType : uint8_t { VEK_UNKNOWN = 0, VEK_STRUCT = 1, VEK_BYTE = 2, VEK_INT = 3, VEK_FLOAT = 4 };

int VarDataType(const Var* var);
int VarDimension(const Var* var);
bool VarIsString(Var* var);                     // one-dimensional byte array
bool VarIsDefined(CallContext* ctx, Var* var);  // ctx non-null: reports 1607/1608
bool VarToBool(CallContext* ctx, Var* var, bool* result);  // false: not a truth value
int32_t VarGetLong(Var* var);
double VarGetFloat(Var* var);
// A one-dimensional array's bytes from its element 0: *count elements from there through
// the highest index (null and 0 for a NULL array).
uint8_t* VarSpan(CallContext* ctx, Var* var, int32_t* count);
// New temporary values; a string is marked zero-terminated.
Var* VarCreateLong(CallContext* ctx, int32_t value);
Var* VarCreateFloat(CallContext* ctx, double value);
Var* VarCreateByte(CallContext* ctx, uint8_t value);
Var* VarCreateString(CallContext* ctx, const char* text, size_t length);
void VarRelease(Var* var);

// Script variables: found through the context's tables, or made there when missing.
Var* GlobalFind(CallContext* ctx, const char* name);
Var* GlobalCreate(CallContext* ctx, const char* name);

// ---------------------------------------------------------------- calling scripts

struct FunctionDef;  // a script function or built-in
struct ValueStack;   // an argument list

// The function of that name seen from ctx; null (with 1403 when report) when none.
FunctionDef* FunctionFind(CallContext* ctx, const char* name, bool report);
// Calls fn with the arguments; *result (may be null) receives its value, which lives
// until ArgListFree. Gives false after an error or exit in the call (ContextRunState).
bool FunctionCall(CallContext* ctx, FunctionDef* fn, ValueStack* args, Var** result);
ValueStack* ArgListCreate(CallContext* ctx);
void ArgListAdd(CallContext* ctx, ValueStack* list, Var* var, bool owned);  // owned: the list releases var
void ArgListFree(CallContext* ctx, ValueStack* list);

// ---------------------------------------------------------------- text

// The blanks that separate words of command and argument texts (the engine splits the
// argument text of Interpret at them): blank, tab, CR and LF.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text without blanks at either end.
inline std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// ---------------------------------------------------------------- errors and memory

// Reports any text, formatted with printf rules, with the script's location and calls;
// the run then ends as after an error.
void ReportError(CallContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A report made of the location and the trace only.
void AbortRun(CallContext* ctx);

// Accounted memory, charged to the engine running on the calling thread (outside any
// engine, to the process). MemAlloc clears the block; none of these gives null.
void* MemAlloc(size_t size);
void* MemRealloc(void* block, size_t size);
void MemFree(void* block);
char* MemStrdup(const char* text);
char* MemStrndup(const char* text, size_t length);
// Ends the process as running out of memory does when `records` records costing
// bytesEach (allocator overhead included) would not fit, before the first of them is made: growth
// by millions of records fails at once instead of after minutes of work.
void MemExpect(uint64_t records, size_t bytesEach);
// The limit of the calling thread's account: outside any engine, the process's, which
// holds every engine without a limit of its own. 0: none (for an engine: the process's).
void MemSetLimit(size_t bytes);
