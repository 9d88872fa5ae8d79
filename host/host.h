// host.h - the host program: its per-engine state, the command line and the callbacks
// it hands to the engine.
//
// Each engine carries one HostState (EngineHost(ctx)). The host rebuilds one command
// text from its arguments, chooses the run mode, finds source files through its
// directory lists, shows error messages and polls for the break key and for the end of
// the machine stack. The shell and the directory scan reuse SearchFile declared here,
// and the engine's ParseCommandText and break flags.
#pragma once
#include <cstddef>
#include <string>

#include "vek.h"

struct CallContext;

struct HostState {
  char* StartDirectory;    // MemAlloc'd; the main script's directory, or the run's cwd
  const void* StackFloor;  // below this machine-stack address the poll stops the run
  bool LastRun;            // the process ends when this engine's run ends
};

// The machine stack the interpreter runs on, and the part of it kept free below the
// poll's floor for reporting and unwinding.
inline constexpr size_t HOST_STACK_SIZE = size_t{512} << 20;
inline constexpr size_t HOST_STACK_MARGIN = size_t{1} << 20;

// Set once at start-up by the process entry.
void HostSetProgramLocation(const char* programPath);
void HostSetCommandText(const std::string& text);

// The program's own directory, with its trailing "/", and its file name.
const char* HostProgramDirectory();
// The command text rebuilt from the process arguments (the PSP command tail).
const char* HostCommandText();

// Joins the process arguments (after the program name) into one command text: inline
// code that is not quoted gets quotes, later words holding blanks get double quotes.
// Inline code holding both kinds of quote cannot be quoted: it stays as it is in the
// text, and *inlineCode (when given) receives it, to be run as inline code directly;
// otherwise *inlineCode is left empty.
std::string BuildCommandText(int argc, const char* const* argv, std::string* inlineCode = nullptr);

// ASCII letters compared without case, as DOS names and commands are.
bool EqualIgnoringCase(const std::string& text, const char* other);
bool StartsWithIgnoringCase(const std::string& text, const char* prefix);
bool EndsWithIgnoringCase(const std::string& text, const char* suffix);

// Looks for name in a list of directories separated by ";" (and by ":" where it is not
// a drive), trying each extension of the null-terminated list in turn (none, or a name
// with an extension of its own: the name as given). *result receives the full host path.
bool SearchFile(const char* name, const char* directories, const char* const* extensions, std::string* result);
// The standard search: ".", ".", StartDirectory, the program directory, VEKPATH, PATH.
// With executable, only files the user may run are found.
bool SearchStandardPlaces(HostState* host, const char* name, const char* const* extensions, std::string* result,
                          bool executable = false);
// The command search of the shell and of spawn: .VEK, .COM, .EXE, .BAT through the
// standard places, then the name itself as an executable file.
bool SearchCommand(HostState* host, const char* name, std::string* result);

// The callbacks every engine of this host receives.
int HostFindSourceFile(CallContext* ctx, const char* name, char* buffer, int size, int flag);
void HostErrorMessage(CallContext* ctx, const char* text);
int HostPoll(CallContext* ctx);
CallContext* HostNewEngine(CallContext* ctx, int flag);
void HostRequestQuit(CallContext* ctx);  // sets BreakFlag and QuitFlag, as SIGTERM does

// Creates an engine for a new HostState with the host's callbacks and securityFile
// (may be null), registers the built-ins and defines _VNTARDEK_; null on failure.
CallContext* HostCreateEngine(const char* securityFile, const void* stackFloor);
// Destroys an engine made by HostCreateEngine, with its HostState.
void HostDestroyEngine(CallContext* root);

// "Unable to initialize VN-interpreter engine, or wrong version." with a bell on stderr.
void HostWriteEngineFailure();

// Writes the banner and the usage text to standard output.
void HostShowUsage();

// At start-up, after the command text is set: what the process inherited, for the
// virtual machine's DOS structures and the write-back.
void HostRememberEnvironment();
// Writes the environment back into the parent's block (and VEK_ENV_OUT); false after
// reporting 6400, when the run's exit code becomes 255.
bool HostWriteBackEnvironment(CallContext* root);

// Runs one command text on the machine stack the caller is on; gives the exit code.
// A non-null inlineCode is run as the inline code in place of what the text names.
int HostRunCommandText(const char* commandText, const char* inlineCode = nullptr);
