// shell.h - the shell filter group and the ShellState it fills.
//
// While the interactive shell runs, scripts install two filter functions by name: the
// command filter sees every finished line, the character filter every key (or only
// the keys that are not printable). The host owns the ShellState, registers the group
// into the shell's engine and calls the filters through ShellFilterFunction.
#pragma once
#include <cstdint>

struct CallContext;
struct FunctionDef;

enum { SHELL_FILTER_COMMAND = 0, SHELL_FILTER_CHARACTER = 1 };

struct ShellFilter {
  uint64_t Handle;  // the installed function, while its definition lives
  char* Name;       // MemAlloc'd; null: no filter
  bool Option;      // character filter: every key, not only the non-printable ones
};

struct ShellState {
  ShellFilter Filters[2];
};

// Registers ShellFilterCommand and ShellFilterCharacter for the given state; contexts
// that get their own library list share the same state.
void RegisterShellGroup(CallContext* ctx, ShellState* state);
// The group no longer reaches the state (the shell has ended); its built-ins then
// install nothing.
void UnregisterShellState(CallContext* ctx);

// The function installed in a slot: the definition it was installed with while that
// lives, else the function of that name now seen from ctx; null when there is none.
FunctionDef* ShellFilterFunction(CallContext* ctx, ShellState* state, int slot);
// Frees the names the slots hold.
void ShellStateClear(ShellState* state);
