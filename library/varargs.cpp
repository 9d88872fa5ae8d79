// varargs.cpp - the variable-argument group: va_start, va_arg and va_end.
//
// A script function reaches the arguments it does not name through a VaList (see
// format.h), a byte array that names the function's running context and the index of
// its first variable argument. The built-ins work on the context of the script
// function that called them, counting its arguments from 0, named ones included.
#include "engine/engine.h"
#include "engine/profile.h"
#include "library/format.h"
#include "library/library.h"

static void InvalidList(CallContext* ctx) { ReportMessage(ctx, E5108); }

static void NotInList(CallContext* ctx) { ReportMessage(ctx, E5109); }

// va_start(list [, last]): the list starts after the parameter last (or at the first
// argument); the result is the number of variable arguments.
static int VaStart(CallContext* ctx) {
  CallContext* function = ContextParent(ctx);
  Var* list = GetParam(ctx, 0);
  if (!list || !function) return 0;
  int count = ParamCount(function);
  uint32_t index = 0;
  if (ParamCount(ctx) > 1) {
    Var* last = GetParam(ctx, 1);
    if (!last) return 0;
    bool found = false;
    while (int(index) < count) {
      Var* arg = GetParam(function, int(index));
      index++;
      if (arg == last) {
        found = true;
        break;
      }
    }
    if (!found) {
      NotInList(ctx);
      return 0;
    }
  }
  VaListWrite(ctx, list, function, index);
  if (ctx->State != RUN_OK) return 0;
  ReturnLong(ctx, count - int32_t(index));
  return 0;
}

static int VaArg(CallContext* ctx) {
  CallContext* function = ContextParent(ctx);
  if (!function) return 0;
  int argc = ParamCount(ctx);
  if (argc == 0) {
    ReturnLong(ctx, ParamCount(function));
    return 0;
  }
  Var* first = GetParam(ctx, 0);
  if (!first) return 0;
  CallContext* owner = nullptr;
  uint32_t index = 0;
  bool isList = VaListRead(ctx, first, &owner, &index);
  if (argc == 2) {
    if (!isList) {
      InvalidList(ctx);
      return 0;
    }
    Var* n = GetParamChecked(ctx, 1, CHECK_NUMERIC);
    if (!n) return 0;
    Var* arg = VaListArgument(ctx, owner, index, VarGetLong(n));
    if (arg) ReturnVar(ctx, arg, RETURN_REFERENCE);
    return 0;
  }
  if (isList) {
    Var* arg = VaListArgument(ctx, owner, index, 0);
    if (!arg) return 0;
    VaListWrite(ctx, first, owner, index + 1);
    ReturnVar(ctx, arg, RETURN_REFERENCE);
    return 0;
  }
  // A list that has the shape of a VaList but names a function that has returned is
  // stale, not an index.
  if (VarDataType(first) == VEK_BYTE && VarDimension(first) == 1) {
    int32_t span = 0;
    if (VarSpan(ctx, first, &span) && span >= PROFILE_VALIST_SIZE) {
      InvalidList(ctx);
      return 0;
    }
  }
  Var* n = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  if (!n) return 0;
  int32_t i = VarGetLong(n);
  if (uint32_t(i) >= uint32_t(ParamCount(function))) {
    NotInList(ctx);
    return 0;
  }
  Var* arg = GetParam(function, i);
  if (arg) ReturnVar(ctx, arg, RETURN_REFERENCE);
  return 0;
}

static int VaEnd(CallContext* ctx) {
  Var* list = GetParam(ctx, 0);
  if (!list) return 0;
  CallContext* owner = nullptr;
  uint32_t index = 0;
  if (!VaListRead(ctx, list, &owner, &index)) {
    InvalidList(ctx);
    return 0;
  }
  VarUndefine(ctx, list);
  return 0;
}

static const BuiltinEntry VarargsTable[] = {
    {"va_start", VaStart, 1, 2, 1},
    {"va_arg", VaArg, 0, 2, 1},
    {"va_end", VaEnd, 1, 1, 1},
    {nullptr, nullptr, 0, 0, 0},
};

void RegisterVarargsGroup(CallContext* ctx) { AddLibrary(ctx, VarargsTable, nullptr, nullptr); }
