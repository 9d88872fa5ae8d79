// library.h - registration of the built-in groups.
//
// Every engine receives the same groups, registered in a fixed order; AddLibrary puts
// each at the head of the library list, so lookups search them in reverse order. Each
// group's file holds its BuiltinEntry table and its Register function, which defines
// the group's predefined names first and then adds the table.
#pragma once
#include "vek.h"

struct CallContext;

// RegisterLibraries, which adds them all, is declared in vek.h.

void RegisterLanguageGroup(CallContext* ctx);
void RegisterConsoleKeysGroup(CallContext* ctx);
void RegisterCtypeGroup(CallContext* ctx);
void RegisterMachineGroup(CallContext* ctx);
void RegisterMathGroup(CallContext* ctx);
void RegisterAssertGroup(CallContext* ctx);
void RegisterVarargsGroup(CallContext* ctx);
void RegisterStdioGroup(CallContext* ctx);
void RegisterStdlibGroup(CallContext* ctx);
void RegisterStringGroup(CallContext* ctx);
void RegisterTimeGroup(CallContext* ctx);
