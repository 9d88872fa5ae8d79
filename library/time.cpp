// time.cpp - (being written)
#include "engine/engine.h"
#include "library/library.h"

void RegisterTimeGroup(CallContext* ctx) { (void)ctx; }
