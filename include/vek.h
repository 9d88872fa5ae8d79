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
// The interpreter's own host needs a few calls more (its section below: the shell's
// filters, the keyboard, the command processor, the DOS environment); with them it
// includes nothing of the engine but this header.
//
// Failures are returned, never thrown. Running out of memory (past the engine's limit or
// the system's) ends the process with message 0003 and exit code 255.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr uint8_t CTX_OWN_SCRIPT =
    CTX_OWN_DEFINES | CTX_OWN_GLOBALS | CTX_OWN_FUNCTIONS | CTX_OWN_LIBRARIES | CTX_OWN_CLEANUPS | CTX_SHARE_SECURITY;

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

// Line prefix, begin marker and end marker of a batch file that carries a script between
// the two markers (absent: null), as the host's batch mode reads it.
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
int Interpret(CallContext* ctx, const char* source, const char* arguments, const BatchMarkers* markers, int ctxFlags,
              int interpFlags, CallContext* caller, int* exitCode);
// Ends the run with code (ignored while an error or exit is pending).
void SetExitCode(CallContext* ctx, int32_t code);
int ContextRunState(CallContext* ctx);  // RunState
// Forgets an error or exit of ctx: RUN_OK and exit code 0 (a host going on after a
// failed call of its own).
void ContextClearRunState(CallContext* ctx);
// Passes a script's request to end the program to the host (HostCallbacks::RequestQuit).
void EngineRequestQuit(CallContext* ctx);
// For a host whose process ends with the run under way (a termination request, a break
// in its last run): from now on no engine of the process takes apart what its scripts
// made, which a later exit gives back at once however large. Never undone.
void EngineEndsWithProcess();
// How many runs of ctx's engine are under way inside one another (1: the host's own,
// more inside the Interpret built-in).
int EngineRunDepth(CallContext* ctx);

// Splits a command text into the source file and the argument text (or the inline code
// when the text is wholly quoted): the first prefix ending at a blank that the host's
// FindSourceFile finds is the file, else the first word as typed. *source is null for
// inline code or an empty text; both results are MemAlloc'd. Gives true when the host
// found the file. The command line, the shell and the Interpret built-in share it.
bool ParseCommandText(CallContext* ctx, const char* text, char** source, char** arguments);

// Set by the host's signal handlers: BreakFlag by the break keys and termination
// requests, QuitFlag by termination requests only, SignalFlag with either (and kept set
// by the host's poll while QuitFlag is). Polls and long waits read them.
extern volatile int BreakFlag;
extern volatile int QuitFlag;
extern volatile int SignalFlag;
// The host's poll needs calling only while word is non-zero.
void EngineSetPollWord(CallContext* ctx, volatile int* word);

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
  // The arguments the built-in only reads (bit i: argument i; bit 31: every argument
  // from 31 on): it changes none of them, keeps none after it returns (no view, no
  // shared array in its result or anywhere else) and runs no script code while it holds
  // them. A string literal there is handed over as it is instead of as a copy.
  uint32_t ReadsOnly = 0;
};
// ReadsOnly masks: argument i alone, and argument i with every one after it.
constexpr uint32_t ReadsArgument(int i) { return uint32_t(1) << i; }
constexpr uint32_t ReadsFrom(int i) { return ~uint32_t(0) << i; }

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
Var* GetParam(CallContext* ctx, int i);                    // i from 0; null past the last
Var* GetParamChecked(CallContext* ctx, int i, int check);  // null after reporting 5002
// The text of string argument i up to its zero, as a MemAlloc'd copy that nothing the
// built-in does to its arguments can move; null after the check has reported.
char* GetParamText(CallContext* ctx, int i);
void ReturnVar(CallContext* ctx, Var* var, int mode);
void ReturnLong(CallContext* ctx, int32_t value);
void ReturnFloat(CallContext* ctx, double value);

// ---------------------------------------------------------------- values

// A value belongs to the engine of the context it is made with: its records come from
// that engine's pools and its storage counts against that engine's memory, whether it
// is made inside a run (in a built-in) or by the host between runs.

enum VekType : uint8_t { VEK_UNKNOWN = 0, VEK_STRUCT = 1, VEK_BYTE = 2, VEK_INT = 3, VEK_FLOAT = 4 };

int VarDataType(const Var* var);
int VarDimension(const Var* var);
bool VarIsString(Var* var);                                // one-dimensional byte array
bool VarIsDefined(CallContext* ctx, Var* var);             // ctx non-null: reports 1607/1608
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

// ---------------------------------------------------------------- the interpreter's own host

// What the interpreter programs' host asks of the engine besides runs: the shell's
// filters, the keyboard, the command processor and the DOS environment of the virtual
// machine. An embedding program may use them too; none is needed to run scripts.

// While a host's interactive shell runs, its scripts install filters by name with the
// built-ins ShellFilterCommand (the command filter sees every finished command line) and
// ShellFilterCharacter (the character filter sees every key, or only the keys that are
// not printable).
enum ShellFilterSlot { SHELL_FILTER_COMMAND = 0, SHELL_FILTER_CHARACTER = 1 };
// Adds the two built-ins to the engine with empty slots, which every context made below
// root shares.
void ShellFiltersBegin(CallContext* root);
// The shell has ended: the slots are emptied and the built-ins install nothing more.
// Before EngineDestroy of an engine that began them.
void ShellFiltersEnd(CallContext* root);
// The function installed in a slot: the definition it was installed with while that
// lives, else the function of that name now seen from ctx; null when there is none.
// *everyKey (may be null): the character filter takes printable keys too.
FunctionDef* ShellFilterFunction(CallContext* ctx, int slot, bool* everyKey);

// Waits for the next key through the BIOS keyboard service of the engine's virtual
// machine, the one getch and kbhit use: *code receives scan code << 8 | character.
// False at the end of input.
bool EngineKeyWait(CallContext* ctx, uint16_t* code);

// The command processor behind system: $COMSPEC when set, else /bin/sh, run with "-c"
// and text after every output stream is flushed. Gives its exit status, 128 + the signal that
// ended it, or -1 when it cannot start.
int RunCommandProcessor(const char* text);

// What the process started with, as the DOS structures of every virtual machine show
// it: the command text (the command tail) and the inherited environment ("NAME=value").
// Once, before the first engine; without it the tail is empty and the environment is
// read when the first machine is made.
void EngineSetProcessInfo(const char* commandText, const std::vector<std::string>& environment);
// Writes environment into the parent's environment block of the engine's virtual
// machine, where a DOS program left its environment for its command processor: 1
// written, 0 nothing to write (the parent has no block of non-zero size), -1 it does not
// fit and nothing was written. An engine that never used its machine is answered from
// the layout it would have, without making one.
int EngineWriteParentEnvironment(CallContext* ctx, const std::vector<std::string>& environment);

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

// ---------------------------------------------------------------- messages

// The one list of the system's messages: the index names (E and the message number) and
// the texts come from here, for the engine, the library and the host alike. Texts are
// printf formats. The first 89 entries are the engine's catalogue in its fixed order
// (index 0 a placeholder, 1 to 5 words used inside 1101); the later ones are raised by
// the library and the host.
#define VEK_MESSAGES(M)                                                                                    \
  M(MSG_NONE, "Resource String Not Found.")                                                                \
  M(MSG_WORD_BLOCK, "block")                                                                               \
  M(MSG_WORD_CALL, "function call")                                                                        \
  M(MSG_WORD_GROUPING, "grouping")                                                                         \
  M(MSG_WORD_ARRAY, "array")                                                                               \
  M(MSG_WORD_CONDITIONAL, "conditional")                                                                   \
  M(E0001, "0001: Unable to open source file \"%s\" for reading.")                                         \
  M(E0002, "0002: Cannot evaluate code type %04X (\"%s\") here.")                                          \
  M(E1001, "1001: Unrecognized Preprocessor Directive \"%s\".")                                            \
  M(E1002, "1002: End comment (\"*/\") found, but no begin comment (\"/*\").")                             \
  M(E1003, "1003: End-comment (\"*/\") never found.")                                                      \
  M(E1004, "1004: Initial \"<\" not found for #INCLUDE directive.")                                        \
  M(E1005, "1005: Terminating \"%c\" not found for #INCLUDE directive.")                                   \
  M(E1006, "1006: Too many arguments to #include directive.")                                              \
  M(E1007, "1007: Failure parsing tokenized Vek.")                                                         \
  M(E1013, "1013: #%s must appear within conditional compilation (#if...)")                                \
  M(E1014, "1014: #endif not found")                                                                       \
  M(E1101, "1101: Unmatched %s \"%c\" in function \"%s\"; \"%c\" expected.")                               \
  M(E1102, "1102: Mismatched \"}\" in function \"%s\".")                                                   \
  M(E1103, "1103: No matching \"(\" for \")\" in function \"%s\".")                                        \
  M(E1104, "1104: No matching array \"[\" for \"]\" in function \"%s\".")                                  \
  M(E1105, "1105: No terminating <%c> for string %s.")                                                     \
  M(E1106, "1106: Comma (,) expected between elements of array initialization.")                           \
  M(E1107, "1107: Invalid character data between <%c> characters.")                                        \
  M(E1201, "1201: CASE statement without value in function \"%s\".")                                       \
  M(E1202, "1202: No matching conditional \"?\" or CASE for \":\" in function \"%s\".")                    \
  M(E1203, "1203: Conditional missing \":\".")                                                             \
  M(E1204, "1204: \"while\" not found after \"do\" statement.")                                            \
  M(E1205, "1205: for statement must meet format \"for(initialization;test;inc/dec-crement) statement\".") \
  M(E1206, "1206: Need expression after switch statement.")                                                \
  M(E1207, "1207: \"{\" must follow switch statement.")                                                    \
  M(E1208, "1208: Could not evaluate CASE expression.")                                                    \
  M(E1209, "1209: Need Goto Label.")                                                                       \
  M(E1401, "1401: Invalid parameter %d declaration for function: %s.")                                     \
  M(E1402, "1402: Function %s is unfinished.")                                                             \
  M(E1403, "1403: Could not locate function \"%s\".")                                                      \
  M(E1404, "1404: Expected parameter %d has not been passed to function \"%s\".")                          \
  M(E1405, "1405: Label \"%s\" not found to go to.")                                                       \
  M(E1501, "1501: Error evaluating call argument %d.")                                                     \
  M(E1502, "1502: Could not evaluate array index")                                                         \
  M(E1503, "1503: Could not evaluate conditional expression.")                                             \
  M(E1504, "1504: Could not evaluate expression. Check variables and function return values.")             \
  M(E1505, "1505: Expression in parentheses did not evaluate.")                                            \
  M(E1506, "1506: Code following unary operator (\"%s\") did not evaluate.")                               \
  M(E1507, "1507: Conditional expression did not evaluate.")                                               \
  M(E1508, "1508: AND (&&) or OR (||) expression did not evaluate.")                                       \
  M(E1509, "1509: Element in array initialization did not evaluate.")                                      \
  M(E1510, "1510: Recursive structure assign (e.g. foo.x = foo)")                                          \
  M(E1511, "1511: Variable for name of function must be a string (or byte array).")                        \
  M(E1512, "1512: Cannot compare variables of different dimension.")                                       \
  M(E1601, "1601: Variable is not an array.")                                                              \
  M(E1602, "1602: Structure member name not provided.")                                                    \
  M(E1603, "1603: Variable is not a structure (dimension %u).")                                            \
  M(E1604, "1604: Operation not valid on an array.")                                                       \
  M(E1605, "1605: Operation not valid on a structure.")                                                    \
  M(E1607, "1607: Variable \"%s\" is undefined.")                                                          \
  M(E1608, "1608: Function returned no value (void), or variable is undefined.")                           \
  M(E1609, "1609: Cannot set Array to lower dimension.")                                                   \
  M(E1610, "1610: Cannot change variable type if it is an element of array.")                              \
  M(E1611, "1611: An element of an array has a different dimension than its first element.")               \
  M(E1612, "1612: Operation not valid with floating-point number.")                                        \
  M(E1701, "1701: Cannot add arrays.")                                                                     \
  M(E1702, "1702: Cannot divide by zero.")                                                                 \
  M(E1703, "1703: Array differences only allowed for offsets into the same array.")                        \
  M(E1704, "1704: Variable must be an Lvalue.")                                                            \
  M(E1705, "1705: Binary Op needs first operand.")                                                         \
  M(E8100, "8100: Security function did not approve call to \"%s\".")                                      \
  M(E8102, "8102: No Security! %s() not available. %s() not approved.")                                    \
  M(E8103, "8103: Insecure function not allowed during conditional compilation.")                          \
  M(E5001, "5001: Invalid parameter count %d passed to function \"%s\".")                                  \
  M(REASON_NOT_NULL, "Array (or string) must not be NULL")                                                 \
  M(REASON_NOT_ARRAY, "Must not be an array")                                                              \
  M(REASON_NUMERIC, "Must be numeric")                                                                     \
  M(REASON_LONG, "Must be LONG")                                                                           \
  M(REASON_BYTE, "Must be BYTE")                                                                           \
  M(REASON_STRING, "Must be string or character array")                                                    \
  M(REASON_ARRAY, "Must be an array")                                                                      \
  M(REASON_DIMENSION, "Must be an array of dimension %u (not %u)")                                         \
  M(REASON_STRUCT, "Must be a structure")                                                                  \
  M(E5002, "5002: Error with parameter%s %sin function \"%s\": %s.")                                       \
  M(REASON_WHOLE, "Must be a whole number")                                                                \
  M(E9000, "9000: Cannot pop %d variables deep when stack contains %d.")                                   \
  M(E9001, "9001: Cannot peek %d variables deep when stack contains %d.")                                  \
  M(E9200, "9200: Invalid Data Type.")                                                                     \
  M(E9201, "9201: Bit operation %04X (\"%s\") is unknown.")                                                \
  M(E9202, "9202: Operator Code %04X (\"%s\")is unsupported.")                                             \
  M(E9900, "9900: Unmatched code card pairs in function \"%s\".")                                          \
  M(E9901, "9901: Invalid varmem Index = %d, where minimum is %d.")                                        \
  M(E9902, "9902: Index = %d, with count = %d is too high for ZeroIndex = %d, ElementCnt = %d")            \
  M(E5118, "5118: Machine code stopped: %s at %04X:%04X.")                                                 \
  M(E0003, "0003: Insufficient Memory to continue operation.")                                             \
  M(E1015, "1015: Defined name \"%.200s\" is replaced too deeply.")                                        \
  M(E1016, "1016: Source text is nested too deeply.")                                                      \
  M(E5100, "5100: Array span Maximum index must be 0 or positive.")                                        \
  M(E5101, "5101: Array span Minimum index must be 0 or negative.")                                        \
  M(E5102, "5102: File variable is not valid")                                                             \
  M(E5103, "5103: Unknown Format Type Specifier \"%c\" in ?printf string.")                                \
  M(E5104, "5104: Zero width is invalid.")                                                                 \
  M(E5105, "5105: \"]\" character not found in scanf format string.")                                      \
  M(E5106, "5106: Unrecognized Type character \"%c\" in ?scanf format.")                                   \
  M(E5107, "5107: Assertion Failed:")                                                                      \
  M(E5108, "5108: Invalid VA_LIST.")                                                                       \
  M(E5109, "5109: variable not in va_xxx parameter list")                                                  \
  M(E5110, "5110: Invalid fpos_t structure to fsetpos().")                                                 \
  M(E5111, "5111: qsort compare function must return an integer.")                                         \
  M(E5112, "5112: qsort element count is bigger than array.")                                              \
  M(E5113, "5113: Unrecognized spawn() mode %d.")                                                          \
  M(E5114, "5114: Cannot convert the %d spawn parameter to a string.")                                     \
  M(E5115, "5115: Parameter to pointer() must be numeric or 1-dimensional numeric array.")                 \
  M(E5116, "5116: Data description variable is invalid for data conversion.")                              \
  M(E5117, "5117: The BLOb is not big enough to contain data; offset too low or size too big.")            \
  M(E6400, "6400: The environment is not big enough to add new variables.")                                \
  M(E8000, "8000: Stack space is too low to continue.")                                                    \
  M(E8002, "8002: No security file running. InSecurity() not valid.")                                      \
  M(E9903, "9903: Function \"%s\" has no compiled form.")                                                  \
  M(E9903_REASON, "9903: Function \"%s\" has no compiled form: %s.")                                       \
  M(MSG_ENGINE_FAILURE, "Unable to initialize VN-interpreter engine, or wrong version.")

enum MessageIndex {
#define VEK_MESSAGE_INDEX(name, text) name,
  VEK_MESSAGES(VEK_MESSAGE_INDEX)
#undef VEK_MESSAGE_INDEX
      MESSAGE_COUNT
};

const char* MessageText(int index);  // index 0 and unknown indices: the placeholder
// Reports the text at index, formatted with the arguments, as ReportError does.
void ReportMessage(CallContext* ctx, int index, ...);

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
