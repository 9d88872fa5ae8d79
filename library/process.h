// process.h - running commands: the command runner that spawn and the shell share, and
// the command processor behind system.
//
// A command is a word vector whose word 0 is searched as the shell searches commands
// (.VEK, .COM, .EXE, .BAT, then an executable without extension, through the host's
// directory lists). Vek scripts and batch files run in the engine; everything else is
// started as a child process and waited for.
#pragma once
#include <string>
#include <vector>

struct CallContext;

// The spawn modes: P_WAIT in both programs, P_OVERLAY and P_SWAP in vndos only.
enum SpawnMode { SPAWN_WAIT = 0, SPAWN_OVERLAY = 2, SPAWN_SWAP = 4 };

// Flushes every stream, searches words[0] and runs it: a .VEK file with its own
// tables, fresh globals and main called with the other words; a .BAT file the same way
// in batch mode; anything else as a child with words as its argument vector (with
// SPAWN_OVERLAY the process is replaced by it). Gives the exit code (255 after an error
// of a script), or -1 when nothing was found or could be started.
int RunCommand(CallContext* ctx, int mode, const std::vector<std::string>& words);

// RunCommandProcessor (the processor behind system, which the shell uses too) is
// declared in vek.h; this tells whether it can start.
bool CommandProcessorAvailable();

// The built-ins (language group: spawn; stdlib group: system).
int BuiltinSpawn(CallContext* ctx);
int BuiltinSystem(CallContext* ctx);
