// varargs.cpp - (being written)
#include "engine/engine.h"
#include "library/library.h"

void RegisterVarargsGroup(CallContext* ctx) { (void)ctx; }
