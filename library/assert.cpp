// assert.cpp - (being written)
#include "engine/engine.h"
#include "library/library.h"

void RegisterAssertGroup(CallContext* ctx) { (void)ctx; }
