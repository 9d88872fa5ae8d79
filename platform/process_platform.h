// process_platform.h - starting other programs and waiting for them.
//
// spawn, system and the shell's command runner start programs through here: a child
// gets its argument vector and the process environment as putenv left it, with the
// break signals at their defaults, and is waited for. In the foreground of a terminal
// it is part of the interpreter's job (its process group), so the terminal's keys reach
// it directly; otherwise it runs in a process group of its own. A break or termination
// signal sent to the interpreter is passed on to the child, so that the child gets it
// once: from a process to the interpreter alone, and, for a child in its own group,
// also one sent to the interpreter's whole group. A break does not stop the script; a
// termination request then stops it as it always does.
#pragma once
#include <string>
#include <vector>

// Runs program (a host path; with search, a name without "/" is looked up in PATH) with
// argv and waits. Gives the exit status, 128 + the signal number when the child was
// killed, or -1 when it could not be started.
int ProcessPlatformRun(const char* program, const std::vector<std::string>& argv, bool search);

// Replaces the process with program (host path) and argv, after the function set by
// ProcessPlatformSetBeforeReplace has run with its data (the host writes the
// environment back there). Returns only when that failed (false).
bool ProcessPlatformReplace(const char* program, const std::vector<std::string>& argv);
void ProcessPlatformSetBeforeReplace(void (*function)(void* data), void* data);

// Whether program could be started: a host path, or a name found in PATH.
bool ProcessPlatformCanRun(const char* program);
