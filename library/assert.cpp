// assert.cpp - the assert and errno group: assertions and the C error number that the
// stream, math and conversion built-ins leave their failures in.
#include <cerrno>
#include <cstddef>

#include "engine/engine.h"
#include "library/library.h"

// An undefined argument fails the assertion itself, without a report of its own.
static int Assert(CallContext* ctx) {
  Var* v = GetParam(ctx, 0);
  if (!v) return 0;
  bool holds = false;
  if (VarIsDefined(nullptr, v) && !VarToBool(ctx, v, &holds)) return 0;
  if (!holds) ReportMessage(ctx, E5107);
  return 0;
}

static int Errno(CallContext* ctx) {
  ReturnLong(ctx, errno);
  return 0;
}

static const BuiltinEntry AssertTable[] = {
    {"assert", Assert, 1, 1, 1},
    {"__errno", Errno, 0, 0, 1},
    {nullptr, nullptr, 0, 0, 0},
};

void RegisterAssertGroup(CallContext* ctx) {
  // errno reads through a call, so scripts can read it but never assign it.
  DefineString(ctx, "errno", "__errno()");
  AddLibrary(ctx, AssertTable, nullptr, nullptr);
}
