// stdlib.cpp - the general utilities group: number conversion from text, sorting and
// searching with script compare functions, pseudo-random numbers, max and min, integer
// division, and the built-ins that end the program.
#include <cstddef>

#include "engine/engine.h"
#include "library/library.h"

static int Exit(CallContext* ctx) {
  Var* code = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  if (!code) return 0;
  SetExitCode(ctx, VarGetLong(code));
  return 0;
}

static const BuiltinEntry StdlibTable[] = {
    {"exit", Exit, 1, 1, 1},
    {nullptr, nullptr, 0, 0, 0},
};

void RegisterStdlibGroup(CallContext* ctx) {
  DefineLong(ctx, "NULL", 0);
  DefineLong(ctx, "FALSE", 0);
  DefineLong(ctx, "TRUE", 1);
  DefineLong(ctx, "EXIT_FAILURE", 255);
  DefineLong(ctx, "EXIT_SUCCESS", 0);
  DefineLong(ctx, "RAND_MAX", 32767);
  AddLibrary(ctx, StdlibTable, nullptr, nullptr);
}
