// assert.cpp - the assert and errno group: assertions and the C error number that the
// stream, math and conversion built-ins leave their failures in.
#include <cstddef>

#include "engine/engine.h"
#include "library/library.h"

void RegisterAssertGroup(CallContext* ctx) {
  // errno reads through a call, so scripts can read it but never assign it.
  DefineString(ctx, "errno", "__errno()");
}
