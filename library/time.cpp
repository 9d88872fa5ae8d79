// time.cpp - the time group: calendar times as integers, broken-down times as
// structures with the members of C's tm, formatting, and processor time measured from
// the start of the running interpretation.
#include <cstddef>

#include "engine/engine.h"
#include "library/library.h"

void RegisterTimeGroup(CallContext* ctx) {
  DefineLong(ctx, "CLOCKS_PER_SEC", 100);
}
